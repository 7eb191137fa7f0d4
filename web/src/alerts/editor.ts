// The alert editor dialog: symbol and type, the type's parameter fields, then one-shot, cooldown
// and note. A change of symbol or type rebuilds the form with fresh parameters; Save refuses a rule
// the backend would refuse and says why, and otherwise hands the rule on and closes.
import type { AlertRule } from '../backend';
import { el, formFields, modal, type FormField } from '../kit';
import { kindInfo, type KindField } from './kinds';
import { applyHeadChange, copyRule, ruleProblems, typeOptions } from './rule';
import { ensureAlertStyles } from './style';

export interface EditorOptions {
  // The working copy (a copy of the edited rule, or a fresh rule).
  work: AlertRule;
  // The rule as stored, when editing one.
  original?: AlertRule | undefined;
  save(rule: AlertRule): void;
}

function formField(f: KindField): FormField {
  const out: FormField = { key: f.key, label: f.label, type: f.type };
  if (f.step !== undefined) out.step = f.step;
  if (f.options) out.options = [...f.options];
  return out;
}

const TAIL: FormField[] = [
  { key: 'once', label: 'One-shot (else repeating)', type: 'bool' },
  { key: 'cooldown_s', label: 'Cooldown (s)', type: 'number', min: 0 },
  { key: 'note', label: 'Note' },
];

function controls(group: HTMLElement): HTMLElement[] {
  return [...group.querySelectorAll<HTMLElement>('input, select')];
}

export function openEditor(o: EditorOptions): () => void {
  ensureAlertStyles();
  const { work, original } = o;
  const form = el('div', { class: 'al-editor' });
  const problems = el('div', { class: 'al-problems', role: 'alert' });
  let checked = false;

  const showProblems = (): string[] => {
    const list = ruleProblems(work);
    problems.replaceChildren(...list.map((p) => el('div', null, p)));
    return list;
  };
  const changed = () => {
    if (checked) showProblems();
  };

  const render = () => {
    // The symbol is typed into a field that this rebuild replaces: keep the caret where it was.
    const focus = document.activeElement;
    const oldHead = form.querySelector<HTMLElement>('.al-head-fields');
    const at = oldHead && focus instanceof HTMLElement ? controls(oldHead).indexOf(focus) : -1;
    const caret = focus instanceof HTMLInputElement && focus.type === 'text' ? focus.selectionStart : null;

    const head = formFields(
      [
        { key: 'symbol', label: 'Symbol' },
        { key: 'kind', label: 'Type', type: 'select', options: typeOptions(original?.kind ?? work.kind) },
      ],
      work as unknown as Record<string, unknown>,
      () => {
        applyHeadChange(work, original);
        render();
        changed();
      },
    );
    head.classList.add('al-head-fields');
    const info = kindInfo(work.kind);
    const params = info
      ? formFields(info.fields.map(formField), work.params, changed)
      : el(
          'div',
          null,
          el('div', { class: 'dim' }, 'This page does not know this type; its parameters are kept as they are.'),
          el('div', { class: 'al-raw' }, JSON.stringify(work.params ?? {})),
        );
    const tail = formFields(TAIL, work as unknown as Record<string, unknown>, changed);
    form.replaceChildren(
      el('div', { class: 'al-group' }, head),
      el('div', { class: 'al-group' }, params),
      el('div', { class: 'al-group' }, tail),
    );

    const again = at >= 0 ? controls(head)[at] : undefined;
    if (again) {
      again.focus();
      if (again instanceof HTMLInputElement && caret !== null) again.setSelectionRange(caret, caret);
    }
  };
  render();

  return modal({
    title: original ? 'Edit alert' : 'New alert',
    width: 460,
    body: el('div', null, form, problems),
    buttons: [
      { label: 'Cancel' },
      {
        label: 'Save',
        primary: true,
        onClick: () => {
          work.symbol = String(work.symbol ?? '').toUpperCase();
          checked = true;
          if (showProblems().length) return false;
          o.save(copyRule(work));
          return undefined;
        },
      },
    ],
  });
}
