// The official TypeScript SDK client with an access token that the driver seeded into the store:
// initialize, tools/list and a tools/call over /mcp that reaches the fake tracker with the
// seeded user's Hub token.
//
//   node sdk_bearer_client.mjs MCP_URL TOKEN
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { check, listToolsAndCall } from './checks.mjs';

const [mcpUrl, token] = process.argv.slice(2);

const client = new Client({ name: 'vantorel-interop-bearer', version: '1.0.0' });
const transport = new StreamableHTTPClientTransport(new URL(mcpUrl), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } }
});
await client.connect(transport);
const server = client.getServerVersion();
console.log(`initialize: server ${server.name} ${server.version}, protocol ${transport.protocolVersion}, session ${transport.sessionId ? 'yes' : 'no'}`);
check(transport.sessionId, 'the service gave the session an id');

await listToolsAndCall(client, 'alice');
await transport.terminateSession();
await client.close();
console.log('bearer client: OK');
