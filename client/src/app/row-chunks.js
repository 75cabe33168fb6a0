// The rows of a long scrolling list, kept in blocks of a few dozen.
//
// A list that drops its oldest row for every new one moves all its rows with
// each frame, and the browser lays out and paints every one of them again.
// Here rows live in blocks; an older block that the reader cannot see skips
// layout and paint altogether and keeps the size it had when last drawn, so
// taking rows off an old block moves nothing, and only the block being
// filled, and the few near the view, cost anything. The rows stay in the
// document, so selecting, copying and finding text work as before.
//
// The newest two blocks never skip ("sealed" marks the others): they hold
// the end of the list, which is in view while the list follows it, and a
// block that starts skipping while in view is laid out twice in one frame.
// Every block remembers its size while drawn (contain-intrinsic-size: auto),
// so one that starts skipping out of view keeps its true size.

export const CHUNK_ROWS = 32;

export class RowChunks {
  constructor(container, chunkRows = CHUNK_ROWS) {
    this.container = container;
    this.chunkRows = chunkRows;
  }

  // Adds rows at the end, in order.
  append(rows) {
    let at = 0;
    while (at < rows.length) {
      let chunk = this.container.lastElementChild;
      if (!chunk || chunk.childElementCount >= this.chunkRows) {
        chunk = this.#open();
        const older = chunk.previousElementSibling?.previousElementSibling;
        if (older) older.classList.add('sealed');
      }
      const room = this.chunkRows - chunk.childElementCount;
      chunk.append(...rows.slice(at, at + room));
      at += room;
    }
  }

  // Puts a row before another one already in the list (at the end without
  // one). A block may then hold a row more than usual.
  insertBefore(row, before) {
    if (before?.parentNode) before.parentNode.insertBefore(row, before);
    else this.append([row]);
  }

  // Takes out the rows of the leading drawn items (each holding its row as
  // `node`) whose record came before `firstSeq`; returns the items left.
  dropBefore(drawn, firstSeq, seqOf) {
    let drop = 0;
    while (drop < drawn.length && seqOf(drawn[drop]) < firstSeq) {
      this.remove(drawn[drop].node);
      drop += 1;
    }
    return drop ? drawn.slice(drop) : drawn;
  }

  // Takes a row out; its block goes when it is empty.
  remove(row) {
    const chunk = row.parentNode;
    row.remove();
    if (chunk && chunk.parentNode === this.container && !chunk.firstChild) chunk.remove();
  }

  #open() {
    const chunk = document.createElement('div');
    chunk.className = 'row-chunk';
    this.container.append(chunk);
    return chunk;
  }
}
