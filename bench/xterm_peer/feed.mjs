// Feeds one file to xterm.js headless, whole, as the emulator benchmark feeds
// every engine, and prints one JSON line: the seconds of each pass (a fresh
// terminal each time, from the write to its completion callback) and the
// final screen of the last pass, one string per row with trailing blanks cut.
//   node feed.mjs FILE ROWS COLS PASSES
import { readFileSync } from 'node:fs';
import xterm from '@xterm/headless';

const [file, rows, cols, passes] = process.argv.slice(2);
const data = new Uint8Array(readFileSync(file));
const seconds = [];
let screen = [];

function pass() {
  const term = new xterm.Terminal({ rows: Number(rows), cols: Number(cols), allowProposedApi: true, scrollback: 1000 });
  return new Promise((resolve) => {
    const start = process.hrtime.bigint();
    term.write(data, () => {
      seconds.push(Number(process.hrtime.bigint() - start) / 1e9);
      const buf = term.buffer.active;
      screen = [];
      for (let y = 0; y < term.rows; ++y) {
        screen.push(buf.getLine(buf.viewportY + y).translateToString(true).replace(/\s+$/u, ''));
      }
      term.dispose();
      resolve();
    });
  });
}

for (let i = 0; i < Number(passes); ++i) await pass();
process.stdout.write(JSON.stringify({ seconds, screen }) + '\n');
