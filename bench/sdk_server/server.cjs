// A minimal streamable-HTTP MCP server on the official TypeScript SDK, doing the work that
// vantorel does for the same requests, so that bench/http_service.py can measure both with one
// client: a bearer check, one session (server and transport) per initialize as the SDK's own
// examples keep them, standing streams with the SDK's keep-alive comments (every 15 s), and one
// tool, get_current_user, that makes the same GET to the tracker and returns its JSON as text.
//
// Environment: PORT (0 picks one), TRACKER_URL, BENCH_TOKEN (the bearer token clients send).
// Prints "port=N" once it listens.
'use strict';

const http = require('node:http');
const { randomUUID } = require('node:crypto');
const { McpServer } = require('@modelcontextprotocol/sdk/server/mcp.js');
const { StreamableHTTPServerTransport } = require('@modelcontextprotocol/sdk/server/streamableHttp.js');
const { isInitializeRequest } = require('@modelcontextprotocol/sdk/types.js');

const trackerUrl = process.env.TRACKER_URL.replace(/\/+$/, '');
const token = process.env.BENCH_TOKEN;
const userUrl = `${trackerUrl}/api/users/me?fields=id,login,fullName,email,banned`;

const transports = new Map();

function newServer() {
  const server = new McpServer({ name: 'sdk-bench', version: '1.0.0' });
  server.registerTool('get_current_user', { description: 'The user the token belongs to.' }, async () => {
    const answer = await fetch(userUrl, {
      headers: { Authorization: `Bearer hub-${token}`, Accept: 'application/json' },
    });
    const text = await answer.text();
    if (!answer.ok) return { content: [{ type: 'text', text }], isError: true };
    return { content: [{ type: 'text', text }] };
  });
  return server;
}

function refuse(res, status, message) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32000, message }, id: null }));
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

async function handle(req, res) {
  if (!req.url.startsWith('/mcp')) return refuse(res, 404, 'Not Found');
  if (req.headers.authorization !== `Bearer ${token}`) return refuse(res, 401, 'Unauthorized');
  const sessionId = req.headers['mcp-session-id'];
  if (sessionId) {
    const transport = transports.get(sessionId);
    if (!transport) return refuse(res, 404, 'Session not found');
    return transport.handleRequest(req, res);
  }
  if (req.method !== 'POST') return refuse(res, 400, 'Bad Request: Mcp-Session-Id header is required');
  let body;
  try {
    body = JSON.parse(await readBody(req));
  } catch {
    return refuse(res, 400, 'Parse error');
  }
  if (!isInitializeRequest(body)) return refuse(res, 400, 'Bad Request: Mcp-Session-Id header is required');
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => randomUUID(),
    retryInterval: 3000,
    onsessioninitialized: (id) => transports.set(id, transport),
  });
  transport.onclose = () => {
    if (transport.sessionId) transports.delete(transport.sessionId);
  };
  await newServer().connect(transport);
  return transport.handleRequest(req, res, body);
}

const listener = http.createServer((req, res) => {
  handle(req, res).catch((e) => {
    if (!res.headersSent) refuse(res, 500, String(e));
    else res.destroy();
  });
});
listener.keepAliveTimeout = 60_000;
listener.listen({ host: '127.0.0.1', port: Number(process.env.PORT || 0), backlog: 4096 }, () => {
  process.stdout.write(`port=${listener.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
process.on('SIGINT', () => process.exit(0));
