// A scrolling list drawn from a capped model list incrementally: at each
// animation frame it removes the nodes of entries that fell off the front,
// redraws entries marked changed and appends the new ones, instead of
// rebuilding the whole list for every event. The nodes sit in RowChunks
// blocks, so a long list that drops its oldest entries costs no more to draw
// than a short one.
//
// Entries carry a `seq` number that grows with each addition; `changed` marks
// an entry whose text grew since it was drawn.

import { RowChunks } from './row-chunks.js';

export class ListView {
  constructor(makeNode) {
    this.makeNode = makeNode;
    this.container = null;
    this.rows = null;
    this.nodes = []; // [{entry, node}] in display order
  }

  // Draws the whole list afresh into container.
  rebuild(container, entries) {
    this.container = container;
    this.rows = new RowChunks(container);
    container.textContent = '';
    this.nodes = [];
    for (const entry of entries) {
      entry.changed = false;
      this.nodes.push({ entry, node: this.makeNode(entry) });
    }
    this.rows.append(this.nodes.map((item) => item.node));
    container.scrollTop = container.scrollHeight;
  }

  // Brings the drawn list up to date with entries (a list that only ever
  // loses entries at its front and gains them at its end).
  sync(entries) {
    const container = this.container;
    if (!container) return;
    const firstSeq = entries.length ? entries[0].seq : Infinity;
    this.nodes = this.rows.dropBefore(this.nodes, firstSeq, (item) => item.entry.seq);
    for (const item of this.nodes) {
      if (item.entry.changed) {
        item.entry.changed = false;
        const fresh = this.makeNode(item.entry);
        item.node.replaceWith(fresh);
        item.node = fresh;
      }
    }
    const lastSeq = this.nodes.length ? this.nodes[this.nodes.length - 1].entry.seq : -Infinity;
    const firstNew = this.nodes.length;
    for (const entry of entries) {
      if (entry.seq <= lastSeq) continue;
      entry.changed = false;
      this.nodes.push({ entry, node: this.makeNode(entry) });
    }
    this.rows.append(this.nodes.slice(firstNew).map((item) => item.node));
    container.scrollTop = container.scrollHeight;
  }
}
