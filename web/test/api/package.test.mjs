// The package as npm gives it: its licence, and the server's word when it cannot listen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = dirname(dirname(dirname(fileURLToPath(import.meta.url))));

test('the package is MIT-licensed and carries the repository\'s LICENSE', () => {
  assert.equal(JSON.parse(readFileSync(join(web, 'package.json'), 'utf8')).license, 'MIT');
  const packed = spawnSync('npm', ['pack', '--dry-run', '--json', '--ignore-scripts'], { cwd: web, encoding: 'utf8' });
  assert.equal(packed.status, 0, packed.stderr);
  const files = JSON.parse(packed.stdout)[0].files.map((file) => file.path);
  assert.ok(files.includes('LICENSE'), files.join(' '));
  assert.equal(readFileSync(join(web, 'LICENSE'), 'utf8'), readFileSync(join(web, '..', 'LICENSE'), 'utf8'));
});

// The server's exit status and standard error, run with `args` and `env` added.
function serveFails(args, env = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [join(web, 'scripts', 'serve.mjs'), ...args], { env: { ...process.env, ...env } });
    let stderr = '';
    child.stderr.setEncoding('utf8').on('data', (chunk) => { stderr += chunk; });
    child.on('exit', (code) => resolve({ code, stderr }));
    // One that listens after all is stopped.
    setTimeout(() => child.kill(), 5000).unref();
  });
}

test('the server says in one line that its port is taken or not a port, naming how to choose one', async () => {
  const taken = createServer();
  await new Promise((resolve) => taken.listen(0, '127.0.0.1', resolve));
  const { port } = taken.address();
  try {
    const cases = [
      // [arguments, environment, what the line says]
      [[String(port)], {}, new RegExp(`port ${port} is in use`)],
      [[], { PORT: String(port) }, new RegExp(`port ${port} is in use`)],
      [['http'], {}, /"http" is not a port/],
      [['70000'], {}, /"70000" is not a port/],
    ];
    for (const [args, env, said] of cases) {
      const { code, stderr } = await serveFails(args, env);
      assert.equal(code, 1, stderr);
      assert.match(stderr, said);
      assert.match(stderr, /npm start -- PORT/);
      assert.equal(stderr.trim().split('\n').length, 1, stderr);
    }
  } finally {
    taken.close();
  }
});
