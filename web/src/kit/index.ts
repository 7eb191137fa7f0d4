// The element kit every page module builds on. Everything is styled through the palette's
// style-sheet variables, so a theme change needs no rebuild of these elements.
export { brandLockup, brandMark, wordMark } from './brand';
export { parseColor, rgba, toHex, withAlpha } from './color';
export { downloadType, offerDownload } from './download';
export { followPointer } from './drag';
export { append, el, type Attrs, type Child } from './el';
export { formFields, type FieldOption, type FormField } from './form';
export { clockFormatter, fmtCompact, fmtNum, tfLabel, wholeMinutes } from './format';
export { ICONS, ICON_NAMES, icon, type IconName } from './icons';
export { fmtMult, fmtPct, fmtPrice, fmtUsd, upDownClass } from './money';
export { confirmDialog, dialogButtons, modal, type ModalButton, type ModalOptions } from './modal';
export { clampToWindow, contextMenu, placeBox, popover, type MenuItem } from './popover';
export { colorSwatch, readHexInput, type SwatchOptions } from './swatch';
export { onTap } from './tap';
export { debounce, throttle } from './timing';
export { toast } from './toast';
export { clearStored, forgetStored, localStore, storeText, storedText } from './storage';
