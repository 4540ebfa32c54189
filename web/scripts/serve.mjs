// Serves the page on 127.0.0.1: `node scripts/serve.mjs [PORT] [--no-engine]` or PORT in the
// environment (8080 unless said; 0 picks a free one; the address in use is printed). Only the
// page, the wrapper and the built module are served, and the chess engine's two files when the
// stockfish package is installed (--no-engine leaves them out, as if it were not).
import { constants } from 'node:fs';
import { open, readdir, realpath } from 'node:fs/promises';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = dirname(dirname(fileURLToPath(import.meta.url)));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.css': 'text/css; charset=utf-8',
};
// The folders a request may read from; anything else is not found.
const FOLDERS = ['page', 'src', 'dist'];

// The path a request names below `root`, or null when it names nothing the page may read.
function pathOf(url, root) {
  let path;
  try {
    path = decodeURIComponent(new URL(url, 'http://localhost').pathname);
  } catch {
    return null;
  }
  if (path === '/page/') path = '/page/index.html';
  if (path.includes('\0')) return null;
  const file = normalize(join(root, path));
  if (!FOLDERS.some((folder) => file.startsWith(join(root, folder) + sep))) return null;
  return TYPES[extname(file)] ? file : null;
}

// The path of a request's address, its query left out; null when it is not well formed.
function routeOf(url) {
  try {
    return new URL(url, 'http://localhost').pathname;
  } catch {
    return null;
  }
}

// The bytes and type of a regular file that is, once every link is followed, still inside a
// served folder; null for anything else (a link out, a folder, a pipe, nothing at all).
async function readServed(file, servedFolders) {
  let real;
  try {
    real = await realpath(file);
  } catch {
    return null;
  }
  const folders = await servedFolders;
  if (!folders.some((folder) => real.startsWith(folder + sep)) || !TYPES[extname(real)]) return null;
  // O_NONBLOCK: opening a pipe does not wait for a writer; O_NOFOLLOW: a link put in its place
  // since realpath is not followed.
  let handle;
  try {
    handle = await open(real, constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK);
  } catch {
    return null;
  }
  try {
    if (!(await handle.stat()).isFile()) return null;
    return { body: await handle.readFile(), type: TYPES[extname(real)] };
  } catch {
    return null;
  } finally {
    await handle.close();
  }
}

// The engine's script and its WebAssembly beside it, as the page asks for them. The script finds
// its .wasm by its own address, so both share one folder and one name.
const ENGINE_ROUTES = { '/engine/stockfish.js': '.js', '/engine/stockfish.wasm': '.wasm' };

// The files of the single-threaded lite build in the stockfish package below `root`, by route,
// and their folder as it really is; no routes when the package is not installed. The
// single-threaded build needs no shared memory, so the page needs no cross-origin isolation.
async function engineFiles(root) {
  const none = { routes: new Map(), folders: [] };
  const bin = join(root, 'node_modules', 'stockfish', 'bin');
  let names;
  try {
    names = await readdir(bin);
  } catch {
    return none;
  }
  const script = names.filter((name) => /^stockfish-[\w.]+-lite-single\.js$/.test(name)).sort().at(-1);
  if (!script || !names.includes(script.replace(/\.js$/, '.wasm'))) return none;
  const routes = new Map(Object.entries(ENGINE_ROUTES).map(([route, extension]) => [route, join(bin, script.replace(/\.js$/, extension))]));
  try {
    return { routes, folders: [await realpath(bin)] };
  } catch {
    return none;
  }
}

// Serves the folders of `root` (this package's own folder unless said), and the engine's files
// at their fixed routes unless `engine` is false.
export function serve(port = 8080, root = web, { engine = true } = {}) {
  // The served folders as they really are, a link in their own path followed.
  const servedFolders = Promise.all(FOLDERS.map((folder) => realpath(join(root, folder)).catch(() => null)))
    .then((folders) => folders.filter(Boolean));
  // No part of a request's path reaches the file system here: a route names a file or nothing.
  const engineFound = engine ? engineFiles(root) : Promise.resolve({ routes: new Map(), folders: [] });
  const server = createServer(async (request, response) => {
    // The page's own address is /page/, so that its relative links resolve.
    if (request.url === '/' || request.url === '/page') {
      response.writeHead(302, { location: '/page/' }).end();
      return;
    }
    const readable = request.method === 'GET' || request.method === 'HEAD';
    const engineFile = readable ? (await engineFound).routes.get(routeOf(request.url)) : undefined;
    const file = !readable ? null : engineFile ?? pathOf(request.url, root);
    const folders = engineFile ? engineFound.then((found) => found.folders) : servedFolders;
    const served = file === null ? null : await readServed(file, folders);
    if (served === null) {
      response.writeHead(404, { 'content-type': 'text/plain; charset=utf-8' }).end('not found\n');
      return;
    }
    response.writeHead(200, { 'content-type': served.type, 'cache-control': 'no-store', 'x-content-type-options': 'nosniff' });
    response.end(request.method === 'HEAD' ? undefined : served.body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const options = process.argv.slice(2);
  const engine = !options.includes('--no-engine');
  const given = options.filter((option) => option !== '--no-engine')[0] ?? process.env.PORT ?? '8080';
  const port = /^\d{1,5}$/.test(given) ? Number(given) : NaN;
  // A port the server cannot have is said in one line, with the way to choose another.
  const refuse = (why) => {
    console.error(`${why}: choose another port with \`npm start -- PORT\` or PORT=PORT (0 picks a free one)`);
    process.exit(1);
  };
  if (!(port <= 65535)) refuse(`${JSON.stringify(given)} is not a port`);
  try {
    const server = await serve(port, web, { engine });
    console.log(`serving the board on http://127.0.0.1:${server.address().port}/`);
    if (!engine) console.log('without the chess engine (--no-engine)');
    else if ((await engineFiles(web)).routes.size === 0) console.log('without the chess engine: the stockfish package is not installed (npm install in web/)');
  } catch (error) {
    if (error?.code === 'EADDRINUSE') refuse(`port ${port} is in use`);
    if (error?.code === 'EACCES') refuse(`port ${port} is not open to this user`);
    throw error;
  }
}
