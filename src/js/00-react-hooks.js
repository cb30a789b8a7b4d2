// The page's shared component kit (`QironUi`): the one button, banner and
// modal every page uses, the left-to-right island for numbers and Latin runs
// inside Persian text, the pick between an English and a Persian text, the
// spelling of numbers, sizes and shares in either language's digits, and
// the hooks through which pages follow the in-memory store and window
// events instead of polling.
//
// Everything here is looked up when a component renders, not when this file
// runs, so the kit only needs React to be there by the first render.
(function () {
  'use strict';

  function h() {
    return window.React.createElement.apply(null, arguments);
  }

  // The language of the page: the localisation's own answer; Persian when
  // localisation is missing.
  function lang() {
    try {
      if (typeof window.getAppLang === 'function') return window.getAppLang() === 'en' ? 'en' : 'fa';
    } catch (e) { /* localisation failed: the default language */ }
    return 'fa';
  }

  function isEn() {
    return lang() === 'en';
  }

  // One text of an English / Persian pair, by the page's language.
  function tr(en, fa) {
    return isEn() ? en : fa;
  }

  function dir() {
    return isEn() ? 'ltr' : 'rtl';
  }

  function isRtl() {
    return dir() === 'rtl';
  }

  function className() {
    var out = [];
    for (var i = 0; i < arguments.length; i++) if (arguments[i]) out.push(arguments[i]);
    return out.join(' ');
  }

  // A run that reads left to right wherever it stands: numbers, symbols,
  // times, account numbers, Latin names.
  function Ltr(props) {
    return h('bdi', { dir: 'ltr', className: className('q-ltr', props.className) }, props.children);
  }

  // variant: "primary" | "secondary" (default) | "ghost" | "danger". A
  // button that is disabled while its work runs keeps the keyboard across it.
  function Button(props) {
    var p = Object.assign({}, props);
    var variant = p.variant || 'secondary';
    var extra = p.className;
    delete p.variant; delete p.className;
    if (!p.type) p.type = 'button';
    p.className = className('q-btn', 'q-btn--' + variant, extra);
    p.ref = useFocusAcrossBusy(!!p.disabled);
    return h('button', p, p.children);
  }

  var STAT_LABELS = {
    added: ['Added', 'افزوده'],
    updated: ['Updated', 'به‌روزشده'],
    skipped: ['Skipped', 'تکراری'],
    rejected: ['Rejected', 'ردشده'],
    total: ['Total', 'مجموع'],
  };

  var RTL_LETTER = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF]/;

  // The banner's text, line by line. In right-to-left text a line with no
  // right-to-left letter (a folder path, a file name) keeps its own order:
  // without an island its slashes and dots would be laid out right to left.
  function bannerLines(value) {
    if (typeof value !== 'string' || !isRtl()) return value;
    var out = [];
    value.split('\n').forEach(function (line, i) {
      if (i) out.push('\n');
      out.push(line && !RTL_LETTER.test(line) ? h(Ltr, { key: i }, line) : line);
    });
    return out;
  }

  // On the in-memory stand-in of the journal a success lasts only until
  // QIRON closes; every success strip says so, so that nothing looks saved
  // for good.
  function temporaryNote() {
    try {
      var s = window.storage;
      var health = s && typeof s.health === 'function' ? s.health() : null;
      if (!health || health.store !== 'memory') return null;
    } catch (e) {
      return null;
    }
    return tr('Kept only until QIRON closes: the journal could not be opened.',
      'فقط تا بستن قیرون نگه داشته می‌شود: ژورنال باز نشد.');
  }

  // A message strip: { type: "ok" gives the success look and a check icon,
  // anything else the failure look and a ringed cross (the close button
  // keeps the bare one) }, the text (line breaks kept), optional counts,
  // and a close button when onClose is given; a success on the in-memory
  // stand-in adds the note above. `icon` names another icon.
  function Banner(props) {
    var icons = window.QironIcons || {};
    var ok = props.type === 'ok';
    var Icon = (props.icon && icons[props.icon]) || (ok ? icons.check : icons.error);
    var stats = props.stats && typeof props.stats === 'object' ? props.stats : null;
    var statItems = stats ? Object.keys(stats).filter(function (k) {
      return stats[k] !== undefined && stats[k] !== null && stats[k] !== '';
    }).map(function (k) {
      var label = STAT_LABELS[k] ? tr(STAT_LABELS[k][0], STAT_LABELS[k][1]) : k;
      return h('span', { key: k, className: 'q-banner__stat' }, label + ': ', h(Ltr, null, String(stats[k])));
    }) : [];
    return h('div', {
      className: className('q-banner', ok ? 'q-banner--ok' : 'q-banner--error', props.className),
      role: ok ? 'status' : 'alert',
      'data-type': ok ? 'ok' : 'error',
    },
    Icon ? h('span', { className: 'q-banner__icon' }, h(Icon, { size: 20 })) : null,
    h('div', { className: 'q-banner__body' },
      h('div', { className: 'q-banner__text' }, bannerLines(props.text)),
      statItems.length ? h('div', { className: 'q-banner__stats' }, statItems) : null,
      ok && temporaryNote() ? h('div', { className: 'q-banner__note' }, temporaryNote()) : null),
    props.onClose ? h('button', {
      type: 'button', className: 'q-banner__close', onClick: props.onClose,
      'aria-label': tr('Close', 'بستن'), title: tr('Close', 'بستن'),
    }, '×') : null);
  }

  // What the keyboard reaches, in document order.
  var FOCUSABLE = 'a[href], area[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), ' +
    'select:not([disabled]), textarea:not([disabled]), iframe, [contenteditable="true"], [tabindex]';

  function focusables(box) {
    if (!box) return [];
    return Array.prototype.filter.call(box.querySelectorAll(FOCUSABLE), function (el) {
      return el.tabIndex >= 0 && !el.disabled && !el.closest('[hidden], [inert]');
    });
  }

  function focusEl(el) {
    if (!el || !el.isConnected || typeof el.focus !== 'function' || el.disabled) return false;
    try { el.focus(); } catch (e) { return false; }
    return document.activeElement === el;
  }

  // A control on the page behind the dialogs, which focus can go back to.
  function onPage(el) {
    return !!el && el.isConnected && el !== document.body && el !== document.documentElement &&
      !el.closest('.q-modal-backdrop');
  }

  // The control the trader used last outside any dialog. A dialog that opens
  // after a click (which not every engine follows with focus) or after an
  // await (when the clicked menu entry is already gone) still knows where it
  // came from.
  var lastUsed = null;
  function noteUsed(e) {
    var t = e.target;
    var el = t && typeof t.closest === 'function' ? t.closest(FOCUSABLE) : null;
    if (el && !el.closest('.q-modal-backdrop')) lastUsed = el;
  }
  // Whether the trader is on the keyboard: then the control that focus goes
  // back to shows its ring, which the engine draws only for focus it moved
  // itself.
  var byKeyboard = false;
  if (typeof document !== 'undefined' && document.addEventListener) {
    document.addEventListener('focusin', noteUsed, true);
    document.addEventListener('mousedown', function (e) { byKeyboard = false; noteUsed(e); }, true);
    document.addEventListener('keydown', function () { byKeyboard = true; }, true);
  }

  function returnTo(el) {
    if (!focusEl(el)) return false;
    if (byKeyboard) {
      el.setAttribute('data-q-focus-ring', '');
      el.addEventListener('blur', function off() {
        el.removeAttribute('data-q-focus-ring');
        el.removeEventListener('blur', off);
      });
    }
    return true;
  }

  // WebKitGTK names Shift+Tab "Unidentified" (GTK's left-tab key), with the
  // Tab key's code.
  function isTab(e) {
    return e.key === 'Tab' || e.code === 'Tab' || e.keyCode === 9;
  }

  function nowhere() {
    var a = document.activeElement;
    return !a || a === document.body || a === document.documentElement;
  }

  // A control that disables itself while its work runs loses focus to the
  // page's body, where the keyboard has no place; when it is enabled again
  // and focus is still nowhere, focus comes back to it. Only when it had
  // focus, or was the control used last, as it was disabled. Answers the
  // ref for the control.
  function useFocusAcrossBusy(disabled) {
    var React = window.React;
    var ref = React.useRef(null);
    var was = React.useRef(disabled);
    var held = React.useRef(false);
    // Read while rendering: once the disabled state is committed, the engine
    // may already have taken focus away.
    if (disabled && !was.current) {
      var el = ref.current;
      held.current = !!el && (document.activeElement === el || lastUsed === el);
    }
    was.current = disabled;
    React.useEffect(function () {
      if (disabled || !held.current) return;
      held.current = false;
      if (nowhere()) returnTo(ref.current);
    }, [disabled]);
    return ref;
  }

  // A drop-down menu (role "menu") beside its button (aria-haspopup), both
  // inside the element of `wrapRef`. While `open`: focus goes to its first
  // item; Up and Down move between the items (going round), Home and End go
  // to the ends; Escape closes it and hands focus back to the button; Tab
  // closes it and goes on from the button; a press outside closes it.
  // Answers `chosen`, which an item's action calls first: the item goes with
  // the menu, so focus goes back to the button before it closes.
  function useMenu(open, wrapRef, onClose) {
    var React = window.React;
    var latest = React.useRef(onClose);
    latest.current = onClose;
    function button() {
      return wrapRef.current ? wrapRef.current.querySelector('[aria-haspopup]') : null;
    }
    function items() {
      var box = wrapRef.current;
      return box ? Array.prototype.slice.call(box.querySelectorAll('[role="menu"] [role="menuitem"]:not([disabled])')) : [];
    }
    React.useEffect(function () {
      if (!open) return undefined;
      returnTo(items()[0]);
      function onDown(e) {
        if (wrapRef.current && !wrapRef.current.contains(e.target)) latest.current();
      }
      function onKey(e) {
        if (e.defaultPrevented) return;
        if (e.key === 'Escape') {
          e.preventDefault();
          returnTo(button());
          latest.current();
          return;
        }
        if (!wrapRef.current || !wrapRef.current.contains(e.target)) return;
        var list = items();
        var at = list.indexOf(document.activeElement);
        if (isTab(e)) {
          if (at >= 0) focusEl(button());
          latest.current();
          return;
        }
        var last = list.length - 1;
        var next = e.key === 'ArrowDown' ? (at < 0 || at === last ? 0 : at + 1)
          : e.key === 'ArrowUp' ? (at <= 0 ? last : at - 1)
            : e.key === 'Home' ? 0 : e.key === 'End' ? last : null;
        if (next === null || !list.length) return;
        e.preventDefault();
        returnTo(list[next]);
      }
      document.addEventListener('mousedown', onDown, true);
      document.addEventListener('keydown', onKey, true);
      return function () {
        document.removeEventListener('mousedown', onDown, true);
        document.removeEventListener('keydown', onKey, true);
      };
    }, [open]);
    return function chosen() {
      var box = wrapRef.current;
      if (!box || nowhere() || box.contains(document.activeElement)) returnTo(button());
    };
  }

  // Open dialogs, innermost last: only that one answers the keyboard.
  var openModals = [];

  var FIELD_TYPES = /^(text|number|search|email|tel|url|password|date|time|datetime-local|month|week|checkbox|radio)$/;

  function isField(el) {
    if (!el || !el.tagName) return false;
    var tag = el.tagName.toLowerCase();
    if (tag === 'select') return true;
    return tag === 'input' && FIELD_TYPES.test(String(el.type || 'text').toLowerCase());
  }

  // A modal box over the page. Focus moves into it when it opens (to the
  // element marked data-autofocus, else the first field or action), Tab and
  // Shift+Tab go round inside it, and when it closes focus goes back to the
  // control that opened it; when that control is gone (a menu entry that
  // closed with its menu), to `returnFocus` (an element, or a function
  // answering one). Escape, the close button and a click on the backdrop
  // outside the box call onClose. Enter in one of its fields calls
  // onSubmit, when given. `footer` holds the actions.
  function Modal(props) {
    var React = window.React;
    var boxRef = React.useRef(null);
    var latest = React.useRef(props);
    latest.current = props;
    var titleId = React.useRef('q-modal-' + Math.random().toString(36).slice(2)).current;
    var onClose = props.onClose;

    // Once per opening: a re-render (every keystroke in a field) must not
    // pull focus back to the first field.
    React.useLayoutEffect(function () {
      var box = boxRef.current;
      var active = document.activeElement;
      var opener = active && active !== document.body && box && !box.contains(active) ? active : lastUsed;
      var me = { box: box };
      openModals.push(me);

      function onKey(e) {
        if (openModals[openModals.length - 1] !== me || e.defaultPrevented) return;
        var p = latest.current;
        if (e.key === 'Escape') {
          if (p.onClose) { e.preventDefault(); e.stopPropagation(); p.onClose(); }
          return;
        }
        if (isTab(e)) {
          var list = focusables(box);
          e.preventDefault();
          if (!list.length) { focusEl(box); return; }
          var at = list.indexOf(document.activeElement);
          var next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at < 0 || at === list.length - 1 ? 0 : at + 1);
          focusEl(list[next]);
          return;
        }
        if (e.key === 'Enter' && p.onSubmit && !e.isComposing && box.contains(e.target) && isField(e.target)) {
          e.preventDefault();
          p.onSubmit();
        }
      }
      // Focus that leaves the box some other way (a click on the page behind
      // the backdrop cannot, a script can) is brought back.
      function onFocusIn(e) {
        if (openModals[openModals.length - 1] !== me) return;
        if (box && e.target !== box && !box.contains(e.target) && e.target !== document) {
          var list = focusables(box);
          if (!focusEl(list[0])) focusEl(box);
        }
      }
      document.addEventListener('keydown', onKey, true);
      document.addEventListener('focusin', onFocusIn, true);
      var first = box && (box.querySelector('[data-autofocus]') ||
        focusables(box).filter(function (el) { return !el.classList.contains('q-modal__close'); })[0]);
      if (!focusEl(first)) focusEl(box);

      return function () {
        document.removeEventListener('keydown', onKey, true);
        document.removeEventListener('focusin', onFocusIn, true);
        var i = openModals.indexOf(me);
        if (i >= 0) openModals.splice(i, 1);
        // A dialog under this one takes the keyboard back; else the page.
        var under = openModals[openModals.length - 1];
        if (under) {
          if (!(opener && under.box && under.box.contains(opener) && focusEl(opener))) focusEl(focusables(under.box)[0]);
          return;
        }
        if (onPage(opener) && returnTo(opener)) return;
        var back = latest.current.returnFocus;
        try { if (typeof back === 'function') back = back(); } catch (e) { back = null; }
        if (onPage(back)) returnTo(back);
      };
    }, []);

    return h('div', {
      className: 'q-modal-backdrop',
      onMouseDown: function (e) { if (e.target === e.currentTarget && onClose) onClose(); },
    },
    h('div', {
      ref: boxRef,
      className: className('q-modal', props.className),
      role: props.role || 'dialog',
      'aria-modal': 'true',
      'aria-labelledby': titleId,
      tabIndex: -1,
      dir: dir(),
      lang: lang(),
    },
    h('div', { className: 'q-modal__header' },
      h('h2', { id: titleId, className: 'q-modal__title' }, props.title),
      onClose ? h('button', {
        type: 'button', className: 'q-modal__close', onClick: onClose,
        'aria-label': tr('Close', 'بستن'), title: tr('Close', 'بستن'),
      }, '×') : null),
    h('div', { className: 'q-modal__body' }, props.children),
    props.footer ? h('div', { className: 'q-modal__footer' }, props.footer) : null));
  }

  // Calls handler(event) for a window event while the component is mounted.
  function useWindowEvent(name, handler) {
    var React = window.React;
    var ref = React.useRef(handler);
    ref.current = handler;
    React.useEffect(function () {
      function fn(e) { ref.current(e); }
      window.addEventListener(name, fn);
      return function () { window.removeEventListener(name, fn); };
    }, [name]);
  }

  // Calls handler(detail) for every change event of QironStore while the
  // component is mounted.
  function useStoreChange(handler) {
    var React = window.React;
    var ref = React.useRef(handler);
    ref.current = handler;
    React.useEffect(function () {
      var store = window.QironStore;
      if (!store || typeof store.on !== 'function') return undefined;
      return store.on('change', function (detail) { ref.current(detail); });
    }, []);
  }

  // The slice of a long list of fixed-height rows that a scrolled box shows,
  // with `overscan` rows beyond each edge. Pages render those rows only, each
  // at index × rowHeight inside a box `height` tall, so that a list of
  // thousands opens and scrolls at the cost of a screenful. Attach `ref` and
  // `onScroll` to the scrolled box; `viewHeight` is the box's height until it
  // can be measured.
  function useVisibleRows(count, rowHeight, options) {
    var React = window.React;
    var o = options || {};
    var overscan = o.overscan >= 0 ? o.overscan : 8;
    var fallback = o.viewHeight > 0 ? o.viewHeight : 600;
    var ref = React.useRef(null);
    var topPair = React.useState(0);
    var viewPair = React.useState(fallback);
    var setView = viewPair[1];
    React.useEffect(function () {
      function measure() {
        var el = ref.current;
        setView(el && el.clientHeight > 0 ? el.clientHeight : fallback);
      }
      measure();
      window.addEventListener('resize', measure);
      return function () { window.removeEventListener('resize', measure); };
    }, [fallback]);
    var setTop = topPair[1];
    var onScroll = React.useCallback(function (e) { setTop(e.currentTarget.scrollTop); }, []);
    var n = count > 0 ? Math.floor(count) : 0;
    var top = topPair[0];
    var first = Math.max(0, Math.min(n, Math.floor(top / rowHeight)) - overscan);
    var last = Math.min(n, Math.ceil((top + viewPair[0]) / rowHeight) + overscan);
    return { ref: ref, onScroll: onScroll, first: first, last: Math.max(first, last), height: n * rowHeight };
  }

  // Displayed money and R carry 2 decimals, percentages 1.
  function formatNumber(value, digits) {
    var n = typeof value === 'number' ? value : parseFloat(value);
    if (!Number.isFinite(n)) return '';
    return n.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });
  }

  // A number in the digits of a language's texts: the Persian digits and
  // decimal and thousands separators in Persian ("fa"), the Western ones in
  // English ("en"). A number already grouped (formatNumber's "3,050,402")
  // keeps its groups.
  function numeral(value, language) {
    var s = String(value);
    if (language === 'en') return s;
    return s.replace(/[0-9]/g, function (d) { return String.fromCharCode(0x06F0 + Number(d)); })
      .replace('.', '\u066B').replace(/,/g, '\u066C');
  }

  // A size in bytes as the texts spell it: MiB, to one decimal where it is
  // not whole ("32 MiB", "۳۲ مگابایت").
  function sizeText(bytes, language) {
    var mib = Math.round((Number(bytes) / 1048576) * 10) / 10;
    return numeral(mib, language) + (language === 'en' ? ' MiB' : ' مگابایت');
  }

  // A share of 0 to 1 as a percentage ("75%", "۷۵٪").
  function percentText(share, language) {
    var pct = Math.round(Number(share) * 1000) / 10;
    return numeral(pct, language) + (language === 'en' ? '%' : '\u066A');
  }

  window.QironUi = {
    h: h,
    lang: lang,
    isEn: isEn,
    tr: tr,
    dir: dir,
    className: className,
    Ltr: Ltr,
    Button: Button,
    Banner: Banner,
    Modal: Modal,
    useFocusAcrossBusy: useFocusAcrossBusy,
    useMenu: useMenu,
    useWindowEvent: useWindowEvent,
    useStoreChange: useStoreChange,
    useVisibleRows: useVisibleRows,
    formatNumber: formatNumber,
    numeral: numeral,
    sizeText: sizeText,
    percentText: percentText,
  };
})();
