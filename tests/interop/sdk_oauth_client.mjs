// The official TypeScript SDK client signing in the way a new user's MCP client does: the 401
// challenge of /mcp, discovery of both metadata documents, dynamic registration with a loopback
// callback, PKCE, the browser's way through Hub and the consent page (played by browser.mjs), the
// code, the token, then initialize, tools/list and tools/call over /mcp. Then the access token
// is made unknown to the service (as an expired one is), and the SDK must refresh through its
// own 401 path, without a second sign-in, and go on with the new pair. Last, the rotated-out
// refresh token is refused.
//
//   node sdk_oauth_client.mjs MCP_URL HUB_ORIGIN
import http from 'node:http';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { UnauthorizedError } from '@modelcontextprotocol/sdk/client/auth.js';
import { signInAndConsent } from './browser.mjs';
import { check, listToolsAndCall } from './checks.mjs';

const [mcpUrl, hubOrigin] = process.argv.slice(2);
const serviceOrigin = new URL(mcpUrl).origin;

// Every request the SDK makes, logged in order (no tokens: paths and statuses only).
const seen = [];
async function loggingFetch(input, init) {
  const res = await fetch(input, init);
  const url = new URL(typeof input === 'string' || input instanceof URL ? input : input.url);
  const line = `${init?.method ?? 'GET'} ${url.pathname} -> ${res.status}`;
  seen.push(line);
  console.log(`sdk: ${line}`);
  if (res.status === 401) console.log(`sdk:   www-authenticate: ${res.headers.get('www-authenticate')}`);
  return res;
}

// The loopback callback that the SDK registers; the browser lands here with the code.
let codeArrived;
const callback = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  res.writeHead(200, { 'content-type': 'text/plain' });
  res.end('Signed in; you can close this page.');
  if (url.pathname === '/callback') codeArrived(url.searchParams);
});
await new Promise(resolve => callback.listen(0, '127.0.0.1', resolve));
const redirectUrl = `http://127.0.0.1:${callback.address().port}/callback`;

// What an MCP client keeps between runs, kept in memory here. A redirect after the first
// sign-in is a failure: the refresh must do without the browser.
let phase = 'sign-in';
const jar = new Map();
const store = {};
const provider = {
  get redirectUrl() {
    return redirectUrl;
  },
  get clientMetadata() {
    return {
      client_name: 'vantorel interop (TypeScript SDK)',
      redirect_uris: [redirectUrl],
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      token_endpoint_auth_method: 'none'
    };
  },
  state: () => 'interop-state-1',
  clientInformation: () => store.client,
  saveClientInformation: info => {
    store.client = info;
    console.log(`registered: client_id ${info.client_id.slice(0, 6)}..., redirect_uris ${JSON.stringify(info.redirect_uris)}`);
  },
  tokens: () => store.tokens,
  saveTokens: tokens => {
    store.tokens = tokens;
    console.log(`tokens saved: token_type ${tokens.token_type}, expires_in ${tokens.expires_in}, refresh_token ${tokens.refresh_token ? 'yes' : 'no'}, scope ${JSON.stringify(tokens.scope)}`);
  },
  saveCodeVerifier: v => {
    store.verifier = v;
  },
  codeVerifier: () => store.verifier,
  redirectToAuthorization: async url => {
    if (phase !== 'sign-in') throw new Error(`the SDK sent the user to sign in again during ${phase}`);
    check(url.searchParams.get('code_challenge_method') === 'S256', 'PKCE with S256');
    console.log(`sdk: send the browser to ${url.origin}${url.pathname} (code_challenge_method S256)`);
    const { callback: landing, consented } = await signInAndConsent(url.toString(), {
      ownOrigins: [serviceOrigin, hubOrigin],
      jar,
      log: line => console.log(line)
    });
    check(consented, 'the browser saw and approved the consent page');
    // The browser loads the callback, as a real one would.
    await fetch(landing);
  }
};

function newTransport() {
  return new StreamableHTTPClientTransport(new URL(mcpUrl), { authProvider: provider, fetch: loggingFetch });
}

// Sign-in: the first connect meets the 401 and ends in the browser; the callback's code finishes
// the authorization; the second connect goes through.
const codeParams = new Promise(resolve => {
  codeArrived = resolve;
});
let transport = newTransport();
let client = new Client({ name: 'vantorel-interop-oauth', version: '1.0.0' });
try {
  await client.connect(transport);
  check(false, 'the first connect must meet the 401 challenge');
} catch (e) {
  check(e instanceof UnauthorizedError, `UnauthorizedError expected, got ${e}`);
}
const params = await codeParams;
check(params.get('state') === 'interop-state-1', 'the callback carries the state');
check(params.get('code'), 'the callback carries a code');
await transport.finishAuth(params.get('code'));
check(seen[0] === 'POST /mcp -> 401', 'the first request met the 401 challenge');
for (const expected of [
  'GET /.well-known/oauth-protected-resource -> 200',
  'GET /.well-known/oauth-authorization-server -> 200',
  'POST /register -> 201',
  'POST /token -> 200'
])
  check(seen.includes(expected), `the SDK made ${expected}`);

transport = newTransport();
client = new Client({ name: 'vantorel-interop-oauth', version: '1.0.0' });
await client.connect(transport);
console.log(`initialize: server ${client.getServerVersion().name}, protocol ${transport.protocolVersion}`);
await listToolsAndCall(client, 'root');
await transport.terminateSession();
await client.close();

// Refresh: the stored access token no longer works; the SDK's 401 path must refresh with the
// refresh token (no browser) and retry.
phase = 'refresh';
const before = { ...store.tokens };
store.tokens = { ...store.tokens, access_token: 'no-longer-valid' };
const mark = seen.length;
transport = newTransport();
client = new Client({ name: 'vantorel-interop-oauth', version: '1.0.0' });
await client.connect(transport);
check(seen.slice(mark).includes('POST /token -> 200'), 'the SDK refreshed at /token');
check(store.tokens.access_token !== before.access_token && store.tokens.access_token !== 'no-longer-valid', 'a new access token');
check(store.tokens.refresh_token && store.tokens.refresh_token !== before.refresh_token, 'a rotated refresh token');
console.log('refresh: the SDK accepted the refreshed pair and went on');
await listToolsAndCall(client, 'root');
await transport.terminateSession();
await client.close();

// The old refresh token was rotated out.
const replay = await fetch(`${serviceOrigin}/token`, {
  method: 'POST',
  headers: { 'content-type': 'application/x-www-form-urlencoded' },
  body: new URLSearchParams({ grant_type: 'refresh_token', refresh_token: before.refresh_token, client_id: store.client.client_id })
});
const replayBody = await replay.json();
console.log(`replayed refresh token: ${replay.status} ${replayBody.error}`);
check(replay.status === 400 && replayBody.error === 'invalid_grant', 'the rotated-out refresh token is refused');

callback.close();
console.log('OAuth client: OK');
