// The conformance suite's `authorization` command against the service's authorization server:
// registers a public client whose redirect URI is the suite's loopback callback, starts the
// suite, and when the suite asks for a browser, plays one through Hub and the consent page so
// that the suite's callback receives the code. The suite's output is passed through; its exit
// code is this script's.
//
//   node conformance_authorization.mjs ISSUER HUB_ORIGIN OUTPUT_DIR
import { spawn } from 'node:child_process';
import net from 'node:net';
import { createInterface } from 'node:readline';
import { signInAndConsent } from './browser.mjs';

const [issuer, hubOrigin, outputDir] = process.argv.slice(2);

const port = await new Promise(resolve => {
  const probe = net.createServer().listen(0, '127.0.0.1', () => {
    const { port } = probe.address();
    probe.close(() => resolve(port));
  });
});

const registered = await fetch(`${issuer}/register`, {
  method: 'POST',
  headers: { 'content-type': 'application/json' },
  body: JSON.stringify({
    client_name: 'conformance suite',
    redirect_uris: [`http://127.0.0.1:${port}/callback`],
    token_endpoint_auth_method: 'none'
  })
});
if (registered.status !== 201) {
  console.error(`registering the suite's client: ${registered.status} ${await registered.text()}`);
  process.exit(1);
}
const { client_id: clientId } = await registered.json();

const suite = spawn(
  process.execPath,
  [
    'node_modules/@modelcontextprotocol/conformance/dist/index.js',
    'authorization',
    '--url', issuer,
    '--client-id', clientId,
    '--port', String(port),
    '--output-dir', outputDir
  ],
  { cwd: new URL('.', import.meta.url).pathname, stdio: ['ignore', 'pipe', 'inherit'] }
);

// The suite prints the URL for the browser before its callback server is listening, and says
// when that one is: the browser loads the callback only after that.
let callbackListening;
const listening = new Promise(resolve => {
  callbackListening = resolve;
});
let browsing = Promise.resolve();
createInterface({ input: suite.stdout }).on('line', line => {
  console.log(line.replace(clientId, '<client id>'));
  if (line.startsWith('Callback server started')) callbackListening();
  if (!line.startsWith(`${issuer}/authorize?`)) return;
  browsing = (async () => {
    const { callback } = await signInAndConsent(line, {
      ownOrigins: [new URL(issuer).origin, hubOrigin],
      log: l => console.log(`  (${l})`)
    });
    await listening;
    await fetch(callback);
  })().catch(e => {
    console.error(`playing the browser: ${e.message}`);
    suite.kill();
  });
});

const code = await new Promise(resolve => suite.on('exit', c => resolve(c ?? 1)));
await browsing;
process.exit(code);
