// The page's server answers only with the page, the wrapper and the built module, whatever the
// request path says.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { serve } from '../../scripts/serve.mjs';

// A raw request, so that the path reaches the server exactly as written.
function get(port, path, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path, method }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], location: res.headers.location }));
    });
    req.on('error', reject);
    req.end();
  });
}

test('the server serves the page and nothing outside it', async () => {
  const server = await serve(0);
  const { port } = server.address();
  try {
    const cases = [
      // [path, status, content type or location]
      ['/', 302, '/page/'],
      ['/page/', 200, 'text/html; charset=utf-8'],
      ['/page/app.js', 200, 'text/javascript; charset=utf-8'],
      ['/src/index.js', 200, 'text/javascript; charset=utf-8'],
      ['/dist/engine.mjs', 200, 'text/javascript; charset=utf-8'],
      ['/page/../ci.sh', 404],
      ['/page/%2e%2e/%2e%2e/README.md', 404],
      ['/src/..%2f..%2fREADME.md', 404],
      ['/src/bindings.cpp', 404],
      ['/package.json', 404],
      ['/node_modules/puppeteer-core/package.json', 404],
      ['/page/%00.html', 404],
      ['/page/%E0%A4%A', 404],
      ['/page/missing.js', 404],
    ];
    for (const [path, status, detail] of cases) {
      const answer = await get(port, path);
      assert.equal(answer.status, status, path);
      if (status === 200) assert.equal(answer.type, detail, path);
      if (status === 302) assert.equal(answer.location, detail, path);
    }
    assert.equal((await get(port, '/page/', 'POST')).status, 404);
  } finally {
    server.close();
  }
});
