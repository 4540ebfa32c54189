// Serves the page on 127.0.0.1: `node scripts/serve.mjs [PORT]` (PORT 0 picks a free one; the
// address in use is printed). Only the page, the wrapper and the built module are served.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { dirname, extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = dirname(dirname(fileURLToPath(import.meta.url)));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};
// The folders a request may read from; anything else is not found.
const SERVED = ['page', 'src', 'dist'].map((folder) => join(web, folder) + sep);

// The file a request path names, or null when it names nothing the page may read.
function fileOf(url) {
  let path;
  try {
    path = decodeURIComponent(new URL(url, 'http://localhost').pathname);
  } catch {
    return null;
  }
  if (path === '/page/') path = '/page/index.html';
  if (path.includes('\0')) return null;
  const file = normalize(join(web, path));
  if (!SERVED.some((folder) => file.startsWith(folder))) return null;
  return TYPES[extname(file)] ? file : null;
}

export function serve(port = 8080) {
  const server = createServer(async (request, response) => {
    // The page's own address is /page/, so that its relative links resolve.
    if (request.url === '/' || request.url === '/page') {
      response.writeHead(302, { location: '/page/' }).end();
      return;
    }
    const file = request.method === 'GET' || request.method === 'HEAD' ? fileOf(request.url) : null;
    if (file === null) {
      response.writeHead(404, { 'content-type': 'text/plain; charset=utf-8' }).end('not found\n');
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': TYPES[extname(file)], 'cache-control': 'no-store', 'x-content-type-options': 'nosniff' });
      response.end(request.method === 'HEAD' ? undefined : body);
    } catch {
      response.writeHead(404, { 'content-type': 'text/plain; charset=utf-8' }).end('not found\n');
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const port = Number(process.argv[2] ?? process.env.PORT ?? 8080);
  const server = await serve(port);
  console.log(`serving the board on http://127.0.0.1:${server.address().port}/`);
}
