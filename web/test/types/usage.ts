// Compiled with tsc --noEmit (never run): the declarations accept what the API takes and give
// what it returns.
import { Game, validateFen, splitPgn, IllegalMoveError, OutOfMemoryError, EngineError, MAX_PERFT_DEPTH, type Move, type MateExplanation, type Status } from 'chess-rules-engine';

function play(): void {
  using game = new Game();
  const played: Move = game.move('e4');
  game.move({ from: 'e7', to: 'e5' });
  const sans: string[] = game.moves({ square: 'g1' });
  const verbose: Move[] = game.moves({ verbose: true });
  const status: Status = game.status();
  const explanation: MateExplanation = game.explainMate();
  const pinned = explanation.blocks.flatMap((block) => block.defenders).filter((d) => d.pinnedBy.length > 0);
  const nodes: number = game.perft(2);
  try {
    game.move('e5');
  } catch (error) {
    if (error instanceof IllegalMoveError) console.log(error.message, error.input);
    else if (error instanceof OutOfMemoryError || error instanceof EngineError) console.log(error.name);
  }
  const deepest: number = MAX_PERFT_DEPTH;
  const headers: Record<string, string> = game.setHeader('White', 'Ann');
  const removed: boolean = game.removeHeader('White');
  game.setComment('a comment');
  const comment: string | undefined = game.getComment() ?? game.removeComment();
  const comments: { fen: string; comment: string }[] = game.getComments();
  const knight: Move | undefined = game.moves({ piece: 'n', verbose: true })[0];
  console.log(knight?.isCapture(), knight?.isBigPawn(), knight?.before, knight?.after, knight?.lan, game.moves({ piece: 'p', square: 'e2' }));
  const edited: boolean = game.put({ type: 'q', color: 'w' }, 'd4') && game.setCastlingRights('w', { k: false });
  const attackers: string[] = game.attackers('e5', 'b');
  const check = validateFen(game.fen());
  console.log(edited, attackers, game.isAttacked('e4', 'w'), game.squareColor('a1'), game.moveNumber(), game.hash(), game.getCastlingRights('b').q, game.remove('d4')?.type, check.ok ? 'ok' : check.error);
  game.clear({ preserveHeaders: true });
  game.clear();
  // @ts-expect-error: clear() takes no such option
  game.clear({ headers: true });
  const games: string[] = splitPgn('1. e4 * 1. d4 *');
  console.log(games.length);
  console.log(headers, removed, comment, comments, game.getHeaders());
  console.log(played.san, sans, verbose.length, status, pinned, nodes, deepest, game.moves(null).length, game.pgn({ maxWidth: 60, newline: '\r\n' }), game.history({ verbose: true })[0]?.from);
}
play();
