// The page's server answers only with the page, the wrapper and the built module, whatever the
// request path says and wherever a link in its folders points.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serve } from '../../scripts/serve.mjs';

// A raw request, so that the path reaches the server exactly as written.
function get(port, path, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path, method }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { body += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], location: res.headers.location, body }));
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

test('the server follows no link out of its folders and serves regular files only', async () => {
  // A tree laid out as the package's, with links planted in the served folders.
  const root = mkdtempSync(join(tmpdir(), 'serve-'));
  const server = await (async () => {
    for (const folder of ['page', 'src', 'dist', 'outside', 'outside/deeper']) mkdirSync(join(root, folder));
    writeFileSync(join(root, 'page', 'index.html'), 'page');
    writeFileSync(join(root, 'src', 'index.js'), 'wrapper');
    writeFileSync(join(root, 'secret.js'), 'secret');
    writeFileSync(join(root, 'outside', 'deeper', 'secret.css'), 'secret');
    symlinkSync('../secret.js', join(root, 'page', 'up.js'));
    symlinkSync(join(root, 'secret.js'), join(root, 'page', 'absolute.js'));
    symlinkSync('../outside', join(root, 'page', 'folder'));
    symlinkSync('../src/index.js', join(root, 'page', 'wrapper.js'));
    symlinkSync('missing.js', join(root, 'page', 'dangling.js'));
    mkdirSync(join(root, 'page', 'directory.js'));
    assert.equal(spawnSync('mkfifo', [join(root, 'page', 'pipe.js')]).status, 0);
    return serve(0, root);
  })();
  const { port } = server.address();
  try {
    const cases = [
      // [path, status, body]
      ['/page/', 200, 'page'],
      ['/src/index.js', 200, 'wrapper'],
      // A link that stays inside the served folders is followed.
      ['/page/wrapper.js', 200, 'wrapper'],
      ['/page/up.js', 404],
      ['/page/absolute.js', 404],
      ['/page/folder/deeper/secret.css', 404],
      ['/page/dangling.js', 404],
      ['/page/directory.js', 404],
      // A named pipe would hold the request open for ever.
      ['/page/pipe.js', 404],
    ];
    for (const [path, status, body] of cases) {
      const answer = await get(port, path);
      assert.equal(answer.status, status, path);
      if (status === 200) assert.equal(answer.body, body, path);
      else assert.doesNotMatch(answer.body, /secret/, path);
    }
  } finally {
    server.close();
    rmSync(root, { recursive: true, force: true });
  }
});
