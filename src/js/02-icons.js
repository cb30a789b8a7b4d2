// The icon set: small inline SVG components drawn with currentColor, so an
// icon takes the colour of the text around it in every theme. Each takes an
// optional { size, title }; without a title the icon is decorative and
// hidden from assistive technology.
(function () {
  'use strict';

  // Outline paths on a 24-unit grid, stroked.
  var PATHS = {
    check: ['M5 12.5l4.5 4.5L19 7.5'],
    cross: ['M6 6l12 12', 'M18 6L6 18'],
    // A failure's mark: a cross in a ring, never mistaken for a close button's bare cross.
    error: ['M21 12a9 9 0 1 1-18 0a9 9 0 0 1 18 0', 'M15 9l-6 6', 'M9 9l6 6'],
    close: ['M7 7l10 10', 'M17 7L7 17'],
    sync: ['M20 11a8 8 0 0 0-14.9-3.5', 'M4 4v4h4', 'M4 13a8 8 0 0 0 14.9 3.5', 'M20 20v-4h-4'],
    clock: ['M12 7v5l3 2', 'M21 12a9 9 0 1 1-18 0a9 9 0 0 1 18 0'],
    chevronDown: ['M6 9l6 6l6-6'],
    list: ['M9 6h11', 'M9 12h11', 'M9 18h11', 'M4.5 6h.01', 'M4.5 12h.01', 'M4.5 18h.01'],
    settings: [
      'M12 15a3 3 0 1 0 0-6a3 3 0 0 0 0 6z',
      'M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3a1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5a1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8a1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1a1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5a1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z',
    ],
    upload: ['M12 16V4', 'M7 9l5-5l5 5', 'M4 16v3a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-3'],
    users: ['M16 20v-1.5a3.5 3.5 0 0 0-3.5-3.5h-5A3.5 3.5 0 0 0 4 18.5V20', 'M10 11a3.5 3.5 0 1 0 0-7a3.5 3.5 0 0 0 0 7z', 'M20 20v-1.5a3.5 3.5 0 0 0-2.5-3.4', 'M15.5 4.2a3.5 3.5 0 0 1 0 6.6'],
    info: ['M12 16v-4', 'M12 8h.01', 'M21 12a9 9 0 1 1-18 0a9 9 0 0 1 18 0'],
  };

  function makeIcon(name) {
    function Icon(props) {
      var p = props || {};
      var h = window.React.createElement;
      var size = p.size || 18;
      var label = p.title ? { role: 'img', 'aria-label': p.title } : { 'aria-hidden': 'true', focusable: 'false' };
      var children = PATHS[name].map(function (d, i) { return h('path', { key: i, d: d }); });
      if (p.title) children.unshift(h('title', { key: 't' }, p.title));
      return h('svg', Object.assign({
        className: 'q-icon q-icon--' + name + (p.className ? ' ' + p.className : ''),
        width: size, height: size, viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor',
        strokeWidth: 2, strokeLinecap: 'round', strokeLinejoin: 'round',
      }, label), children);
    }
    Icon.displayName = 'Icon(' + name + ')';
    return Icon;
  }

  var icons = {};
  Object.keys(PATHS).forEach(function (name) { icons[name] = makeIcon(name); });
  window.QironIcons = icons;
})();
