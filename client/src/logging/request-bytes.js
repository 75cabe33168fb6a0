// What a text costs in a command's request: the UTF-8 bytes of its JSON
// string as JSON.stringify writes it (without the quotes). That is the size
// the station's body limit counts, and it can be six times the text's
// length: a control character goes as "\u0001".
//
// JSON.stringify escapes the quote and the backslash, writes \b \t \n \f \r
// in two bytes and every other C0 control as \u00XX, a lone surrogate as
// \uDXXX; all else goes as its UTF-8 bytes.

const SHORT_ESCAPES = new Set([0x08, 0x09, 0x0a, 0x0c, 0x0d]);

// Walks `text` while its cost stays within `budget`, stopping only between
// whole characters; gives the cost walked and where it stopped.
function walk(text, budget) {
  let bytes = 0;
  let i = 0;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    let cost;
    let units = 1;
    if (c < 0x20) cost = SHORT_ESCAPES.has(c) ? 2 : 6;
    else if (c === 0x22 || c === 0x5c) cost = 2;
    else if (c < 0x80) cost = 1;
    else if (c < 0x800) cost = 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length
      && text.charCodeAt(i + 1) >= 0xdc00 && text.charCodeAt(i + 1) <= 0xdfff) {
      cost = 4;
      units = 2;
    } else if (c >= 0xd800 && c <= 0xdfff) cost = 6;
    else cost = 3;
    if (bytes + cost > budget) break;
    bytes += cost;
    i += units;
  }
  return { bytes, end: i };
}

export function requestBytes(text) {
  return walk(text, Infinity).bytes;
}

// The longest start of `text` that costs at most `budget`, never half a
// character.
export function requestPrefix(text, budget) {
  return text.slice(0, walk(text, budget).end);
}
