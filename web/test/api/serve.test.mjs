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

test('the engine is served at its two fixed routes from the stockfish package only, or not at all', async () => {
  // A package tree with the engine's builds laid out as the stockfish package lays them.
  const root = mkdtempSync(join(tmpdir(), 'serve-engine-'));
  const bin = join(root, 'node_modules', 'stockfish', 'bin');
  for (const folder of ['page', 'src', 'dist']) mkdirSync(join(root, folder));
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(root, 'page', 'index.html'), 'page');
  writeFileSync(join(bin, 'stockfish-19-lite-single.js'), 'lite script');
  writeFileSync(join(bin, 'stockfish-19-lite-single.wasm'), 'lite wasm');
  writeFileSync(join(bin, 'stockfish-19.js'), 'threaded script');
  writeFileSync(join(root, 'node_modules', 'stockfish', 'package.json'), '{}');
  const servers = [];
  const start = async (options) => {
    const server = await serve(0, root, options);
    servers.push(server);
    return server.address().port;
  };
  try {
    const port = await start();
    const cases = [
      // [path, status, body, content type]
      ['/engine/stockfish.js', 200, 'lite script', 'text/javascript; charset=utf-8'],
      ['/engine/stockfish.wasm', 200, 'lite wasm', 'application/wasm'],
      ['/engine/stockfish.js?v=2', 200, 'lite script'],
      ['/engine/stockfish-19.js', 404],
      ['/engine/stockfish-19-lite-single.js', 404],
      ['/engine/', 404],
      ['/engine/../node_modules/stockfish/package.json', 404],
      ['/engine/%2e%2e/package.json', 404],
      ['/node_modules/stockfish/bin/stockfish-19-lite-single.js', 404],
      ['/engine/constructor', 404],
      ['/engine/__proto__', 404],
    ];
    for (const [path, status, body, type] of cases) {
      const answer = await get(port, path);
      assert.equal(answer.status, status, path);
      if (body !== undefined) assert.equal(answer.body, body, path);
      if (type !== undefined) assert.equal(answer.type, type, path);
    }
    assert.equal((await get(port, '/engine/stockfish.js', 'HEAD')).status, 200);
    assert.equal((await get(port, '/engine/stockfish.js', 'POST')).status, 404);

    // Left out on request, the engine is not found, as when the package is not installed.
    const without = await start({ engine: false });
    assert.equal((await get(without, '/engine/stockfish.js')).status, 404);
    assert.equal((await get(without, '/page/')).status, 200);

    // A build file that is a link out of the package's folder is not followed.
    rmSync(join(bin, 'stockfish-19-lite-single.js'));
    writeFileSync(join(root, 'secret.js'), 'secret');
    symlinkSync(join(root, 'secret.js'), join(bin, 'stockfish-19-lite-single.js'));
    const linked = await get(await start(), '/engine/stockfish.js');
    assert.equal(linked.status, 404);
    assert.doesNotMatch(linked.body, /secret/);

    // No package, no engine.
    rmSync(join(root, 'node_modules'), { recursive: true });
    assert.equal((await get(await start(), '/engine/stockfish.js')).status, 404);
  } finally {
    for (const server of servers) server.close();
    rmSync(root, { recursive: true, force: true });
  }
});
