// The tracker and Hub that the service talks to, on one loopback port: the tracker's REST API
// under /api and Hub under /hub. Hub approves every sign-in at once, as if its user had already
// signed in there, and names the one user "root"; the tracker knows a caller only by the Hub
// access token that the service forwards, so a tool result that names the user proves the token
// went all the way.
//
//   node fake_upstream.mjs PORT_FILE
// Listens on a free loopback port, writes it to PORT_FILE and serves until it is killed.
import http from 'node:http';
import { writeFileSync } from 'node:fs';

// Hub access token -> the tracker user it stands for. "hub-token-alice" is the token the driver
// seeds for the user of the bearer-token runs; Hub hands out the "hub-access-root-N" ones.
const trackerUsers = new Map([['hub-token-alice', { login: 'alice', fullName: 'Alice Seeded' }]]);
let issued = 0;

function answer(res, status, body, headers = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, {
    'content-type': typeof body === 'string' ? 'text/plain' : 'application/json',
    ...headers
  });
  res.end(text);
}

function readBody(req) {
  return new Promise(resolve => {
    const chunks = [];
    req.on('data', c => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

function bearer(req) {
  const h = req.headers.authorization ?? '';
  return h.startsWith('Bearer ') ? h.slice(7) : '';
}

async function handle(req, res) {
  const url = new URL(req.url, 'http://fake');
  const path = url.pathname;

  // Hub's authorization endpoint: straight back to the service's callback with a code.
  if (req.method === 'GET' && path === '/hub/api/rest/oauth2/auth') {
    const back = new URL(url.searchParams.get('redirect_uri'));
    back.searchParams.set('code', `hub-code-${++issued}`);
    back.searchParams.set('state', url.searchParams.get('state') ?? '');
    return answer(res, 302, '', { location: back.toString() });
  }
  // Hub's token endpoint: any code or refresh token gets a fresh access token.
  if (req.method === 'POST' && path === '/hub/api/rest/oauth2/token') {
    const form = new URLSearchParams(await readBody(req));
    const grant = form.get('grant_type');
    if (grant !== 'authorization_code' && grant !== 'refresh_token')
      return answer(res, 400, { error: 'unsupported_grant_type' });
    const token = `hub-access-root-${++issued}`;
    trackerUsers.set(token, { login: 'root', fullName: 'Root Admin' });
    return answer(res, 200, {
      access_token: token,
      refresh_token: `hub-refresh-root-${issued}`,
      token_type: 'Bearer',
      expires_in: 3600,
      scope: 'offline_access'
    });
  }
  // Hub's identity endpoint.
  if (req.method === 'GET' && path === '/hub/api/rest/users/me') {
    if (!bearer(req).startsWith('hub-access-root-') || !trackerUsers.has(bearer(req)))
      return answer(res, 401, { error: 'invalid_token' });
    return answer(res, 200, { id: 'hub-root', login: 'root', name: 'Root Admin', email: 'root@example.com' });
  }
  // The tracker: who the caller is, for get_current_user.
  if (req.method === 'GET' && path === '/api/users/me') {
    const user = trackerUsers.get(bearer(req));
    if (!user) return answer(res, 401, { error: 'Unauthorized', error_description: 'unknown token' });
    return answer(res, 200, {
      id: `1-${user.login.length}`,
      login: user.login,
      fullName: user.fullName,
      email: `${user.login}@example.com`,
      $type: 'Me'
    });
  }
  return answer(res, 404, `fake upstream: no route for ${req.method} ${path}`);
}

const server = http.createServer((req, res) => {
  handle(req, res).catch(e => answer(res, 500, String(e)));
});
server.listen(0, '127.0.0.1', () => {
  writeFileSync(process.argv[2], String(server.address().port));
});
