// The page's modules, evaluated in this order once the entry (main.js) asks.
// The order is load-bearing: transport installs the IPC look-alike that the
// next modules use while loading; logging defines the page globals the board
// console uses; beacon's capture-phase listener on the settings Save button
// must be attached before app's own.
import './transport.js';
import './logging.js';
import './pbbs.js';
import './protocol.js';
import './history.js';
import './beacon.js';
import './font-colors.js';
import './app.js';
