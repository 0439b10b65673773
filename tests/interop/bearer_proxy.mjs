// A loopback proxy that adds "Authorization: Bearer TOKEN" to every request and passes it on to
// the service unchanged otherwise (Host and Origin included, so that the service's own Host and
// Origin checks still see what the client sent). It lets a client that knows nothing of OAuth
// (the conformance suite's server scenarios) reach /mcp behind the bearer guard. Answers are
// streamed back as they come, so event streams stay event streams.
//
//   node bearer_proxy.mjs UPSTREAM_PORT TOKEN PORT_FILE
import http from 'node:http';
import { writeFileSync } from 'node:fs';

const [upstreamPort, token, portFile] = process.argv.slice(2);

const server = http.createServer((req, res) => {
  const headers = { ...req.headers, authorization: `Bearer ${token}` };
  const out = http.request(
    { host: '127.0.0.1', port: Number(upstreamPort), method: req.method, path: req.url, headers },
    answer => {
      res.writeHead(answer.statusCode, answer.rawHeaders);
      res.flushHeaders();
      answer.pipe(res);
    }
  );
  out.on('error', e => {
    if (!res.headersSent) res.writeHead(502, { 'content-type': 'text/plain' });
    res.end(`bearer proxy: ${e.message}`);
  });
  // A client that goes away ends the request upstream too (a standing event stream, say).
  res.on('close', () => out.destroy());
  req.pipe(out);
});
server.listen(0, '127.0.0.1', () => writeFileSync(portFile, String(server.address().port)));
