// Writes the program's manual page from its own usage text, so the two never
// drift: node man-page.mjs <program> <version> <date> <summary> <output>.
// The summary is the NAME line's (what `apropos` finds); the date, the
// build's, is the page's; FILES and ENVIRONMENT tell where the program
// keeps its files, which its usage text does not.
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

// Where the program keeps its files and what decides it (src/files/data_dir.*,
// the stores' file names), as term and text pairs.
const files = [
  ['$XDG_DATA_HOME/VyrDesktop/',
    'The data folder; ~/.local/share/VyrDesktop/ when XDG_DATA_HOME is unset or empty. '
    + 'Desktop and web mode use the same one.'],
  ['settings.json', 'The station\'s settings, in the data folder, with its copy settings.json.bak.'],
  ['pbbs_data.json, pbbs_heard.json',
    'The message board\'s messages and the stations that connected to it, each with a .bak copy.'],
  ['history.json', 'The input history.'],
  ['web-client.txt', 'In web mode, the page\'s address, written at every start.'],
  ['logs/{yymmdd}_{category}.log', 'The daily logs, one file per day and category, in the data folder.'],
];
const environment = [
  ['XDG_DATA_HOME', 'The folder that holds the data folder VyrDesktop.'],
  ['HOME',
    'The home folder, for ~/.local/share when XDG_DATA_HOME is unset. When HOME is empty or unset too, '
    + 'the desktop takes the home folder from the user database and web mode uses the folder it was '
    + 'started in.'],
];

export function manPage(program, version, date, summary, usage) {
  const { title, blocks } = parseUsage(usage);
  const starts = blocks.filter((b) => b.heading === 'Usage');
  const options = blocks.filter((b) => b.rows && b.heading !== 'Usage');
  const prose = blocks.filter((b) => b.prose);
  if (!starts.length) throw new Error('the usage text has no "Usage:" block');
  if (!/^\d{4}-\d{2}-\d{2}$/.test(date)) throw new Error(`not a date: ${JSON.stringify(date)}`);
  const out = [
    `.\\" Written by packaging/man-page.mjs from the output of "${program} --help".`,
    `.TH ${roff(program.toUpperCase())} 1 "${date}" "${roff(`${title} ${version}`)}" "User Commands"`,
    '.nh',
    '.ad l',
    '.SH NAME',
    `${roff(program)} \\- ${roff(summary)}`,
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
  out.push('.SH FILES');
  for (const [term, text] of files) out.push('.TP', `.I ${roff(term)}`, roff(text));
  out.push('.SH ENVIRONMENT');
  for (const [term, text] of environment) out.push('.TP', `.B ${roff(term)}`, roff(text));
  return `${out.join('\n')}\n`;
}

if (process.argv[1] && basename(process.argv[1]) === 'man-page.mjs') {
  const [program, version, date, summary, output] = process.argv.slice(2);
  if (!program || !version || !date || !summary || !output) {
    console.error('usage: node man-page.mjs <program> <version> <date> <summary> <output>');
    process.exit(2);
  }
  const usage = execFileSync(program, ['--help'], { encoding: 'utf8' });
  const page = manPage(basename(program), version, date, summary, usage);
  writeFileSync(`${output}.tmp`, page);
  renameSync(`${output}.tmp`, output);
}
