// Writes the program's manual page from its own usage text, so the two never
// drift: node man-page.mjs <program> <version> <output>.
//
// The usage text is read as the program prints it: a title line, then blocks
// separated by empty lines. A block that opens with "Usage:" lists the ways
// to start the program, one that opens with another "...:" heading lists
// options; their rows are "  <term>  <description>" with two or more blanks
// between the columns, and a row indented past the term column continues the
// description above it. A block of plain lines is prose.
import { execFileSync } from 'node:child_process';
import { renameSync, writeFileSync } from 'node:fs';
import { basename } from 'node:path';

// Text for roff: no line may open with a control character, backslashes are
// escaped, hyphens are minus signs (so options copy and search as typed) and
// anything past ASCII is named by its code point.
function roff(text) {
  let out = '';
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (ch === '\\') out += '\\e';
    else if (ch === '-') out += '\\-';
    else if (code > 0x7e) out += `\\[u${code.toString(16).toUpperCase().padStart(4, '0')}]`;
    else out += ch;
  }
  return /^[.']/.test(out) ? `\\&${out}` : out;
}

const squeeze = (text) => text.trim().split(/\s+/).join(' ');

export function parseUsage(usage) {
  const lines = usage.replace(/\n$/, '').split('\n');
  const title = lines.shift();
  const blocks = [];
  let block = null;
  for (const line of lines) {
    if (line.trim() === '') {
      block = null;
      continue;
    }
    const heading = /^(\S.*):$/.exec(line);
    if (heading && !block) {
      block = { heading: heading[1], rows: [] };
      blocks.push(block);
      continue;
    }
    if (!block) {
      block = { prose: [] };
      blocks.push(block);
    }
    if (block.prose) {
      block.prose.push(line.trim());
      continue;
    }
    const row = /^ {1,3}(\S+(?: \S+)*) {2,}(\S.*)$/.exec(line);
    if (row) block.rows.push({ term: row[1], text: squeeze(row[2]) });
    else if (/^ {4,}\S/.test(line) && block.rows.length) block.rows.at(-1).text += ` ${squeeze(line)}`;
    else if (/^ {1,3}\S/.test(line)) block.rows.push({ term: line.trim(), text: '' });
    else throw new Error(`cannot place this usage line: ${JSON.stringify(line)}`);
  }
  return { title, blocks };
}

export function manPage(program, version, usage) {
  const { title, blocks } = parseUsage(usage);
  const starts = blocks.filter((b) => b.heading === 'Usage');
  const options = blocks.filter((b) => b.rows && b.heading !== 'Usage');
  const prose = blocks.filter((b) => b.prose);
  if (!starts.length) throw new Error('the usage text has no "Usage:" block');
  const out = [
    `.\\" Written by packaging/man-page.mjs from the output of "${program} --help".`,
    `.TH ${roff(program.toUpperCase())} 1 "" "${roff(`${program} ${version}`)}" "User Commands"`,
    '.nh',
    '.ad l',
    '.SH NAME',
    `${roff(program)} \\- ${roff(title)}`,
    '.SH SYNOPSIS',
  ];
  const rows = starts.flatMap((b) => b.rows);
  rows.forEach((row, i) => {
    if (i) out.push('.br');
    const [name, ...args] = row.term.split(' ');
    out.push(`.B ${roff(name)}`);
    if (args.length) out.push(roff(args.join(' ')));
  });
  out.push('.SH DESCRIPTION');
  for (const row of rows) out.push('.TP', `.B ${roff(row.term)}`, roff(row.text));
  for (const b of prose) out.push('.PP', ...b.prose.map(roff));
  if (options.length) {
    out.push('.SH OPTIONS');
    for (const b of options) {
      out.push('.PP', roff(`${b.heading}:`));
      for (const row of b.rows) out.push('.TP', `.B ${roff(row.term)}`, roff(row.text));
    }
  }
  return `${out.join('\n')}\n`;
}

if (process.argv[1] && basename(process.argv[1]) === 'man-page.mjs') {
  const [program, version, output] = process.argv.slice(2);
  if (!program || !version || !output) {
    console.error('usage: node man-page.mjs <program> <version> <output>');
    process.exit(2);
  }
  const usage = execFileSync(program, ['--help'], { encoding: 'utf8' });
  const page = manPage(basename(program), version, usage);
  writeFileSync(`${output}.tmp`, page);
  renameSync(`${output}.tmp`, output);
}
