// The repository's self-play games as the tests replay them: each game's start position (its
// FEN tag, or undefined for the standard start) and its moves as the file writes them.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const data = join(dirname(dirname(dirname(dirname(fileURLToPath(import.meta.url))))), 'tests', 'data');

export function selfPlayGames() {
  return readFileSync(join(data, 'selfplay.pgn'), 'utf8').split(/\n(?=\[Event )/).map((text) => ({
    fen: /^\[FEN "([^"]*)"\]/m.exec(text)?.[1],
    sans: text.replace(/^\[.*\]$/gm, '').replace(/\{[^}]*\}/g, ' ').split(/\s+/)
      .filter((token) => token && !/^\d+\.+$/.test(token) && !/^(1-0|0-1|1\/2-1\/2|\*)$/.test(token)),
  }));
}
