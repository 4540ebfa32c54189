// npm run build: configures this folder with emcmake and builds dist/engine.mjs; the package's
// LICENSE is a copy of the repository's.
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = dirname(dirname(fileURLToPath(import.meta.url)));
const build = join(web, 'build');

// Debian's emscripten runs its JavaScript passes with the system node, which finds Debian's
// node-acorn only through NODE_PATH.
const env = { ...process.env, NODE_PATH: [process.env.NODE_PATH, '/usr/share/nodejs'].filter(Boolean).join(':') };

function run(command, args) {
  const result = spawnSync(command, args, { cwd: web, env, stdio: 'inherit' });
  if (result.error?.code === 'ENOENT') {
    console.error(`${command} not found: install emscripten and node-acorn (Debian packages)`);
    process.exit(1);
  }
  if (result.status !== 0) process.exit(result.status ?? 1);
}

run('emcmake', ['cmake', '-S', web, '-B', build, '-DCMAKE_BUILD_TYPE=Release']);
run('cmake', ['--build', build, '--parallel', '2']);
mkdirSync(join(web, 'dist'), { recursive: true });
copyFileSync(join(build, 'engine.mjs'), join(web, 'dist', 'engine.mjs'));
copyFileSync(join(build, 'engine.wasm'), join(web, 'dist', 'engine.wasm'));
copyFileSync(join(web, '..', 'LICENSE'), join(web, 'LICENSE'));
rmSync(join(web, 'dist', 'engine_wasm.mjs'), { force: true });  // an earlier build's form
console.log('built dist/engine.mjs and dist/engine.wasm');
