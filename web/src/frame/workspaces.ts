// The "Saved workspaces" dialog: named copies of a whole chart tab.
import { el, icon, modal, tfLabel, toast } from '../kit';
import { activeTab, appState, deepCopyTab, saveState } from './workspace_state';
import { hooks } from './hooks';
import { loadWorkspaceInto, tabFromWorkspace, workspaceName } from './workspace_names';

export function openWorkspaces(): void {
  const list = el('div', { class: 'ws-list' });
  const field = el('input', { type: 'text', placeholder: 'Workspace name', class: 'ws-name' });
  let close: () => void = () => {};
  const draw = () => {
    const saved = appState.s.saved;
    const names = Object.keys(saved);
    if (names.length === 0) {
      list.replaceChildren(el('p', { class: 'dim' }, 'No saved workspaces yet.'));
      return;
    }
    list.replaceChildren(
      ...names.map((name) => {
        const e = saved[name];
        if (!e) return el('span');
        return el(
          'div',
          { class: 'ws-entry' },
          el('span', { class: 'ws-entry-name' }, name),
          el('span', { class: 'dim' }, `${e.symbol} · ${tfLabel(e.tfMin)} · ${(e.drawings ?? []).length} drawings`),
          el('span', { class: 'spacer' }),
          el(
            'button',
            {
              class: 'btn',
              type: 'button',
              onClick: () => {
                const tab = tabFromWorkspace(e, name);
                appState.s.tabs.push(tab);
                appState.s.active = tab.id;
                saveState();
                close();
                hooks.renderTabs?.();
                hooks.reloadView?.();
              },
            },
            'Open in new tab',
          ),
          el(
            'button',
            {
              class: 'btn',
              type: 'button',
              onClick: () => {
                loadWorkspaceInto(activeTab(appState.s), e);
                saveState();
                close();
                hooks.renderTabs?.();
                hooks.reloadView?.();
              },
            },
            'Load into this tab',
          ),
          el(
            'button',
            {
              class: 'icon-btn',
              type: 'button',
              title: 'Delete',
              onClick: () => {
                delete appState.s.saved[name];
                saveState();
                draw();
              },
            },
            icon('close', 14),
          ),
        );
      }),
    );
  };
  const save = () => {
    const tab = activeTab(appState.s);
    const saved = appState.s.saved;
    const name = workspaceName(field.value, tab, (n) => n in saved);
    saved[name] = deepCopyTab(tab);
    saveState();
    toast(`Saved workspace “${name}”`);
    field.value = '';
    draw();
  };
  draw();
  close = modal({
    title: 'Saved workspaces',
    width: 640,
    body: el(
      'div',
      null,
      el('div', { class: 'ws-save' }, field, el('button', { class: 'btn primary', type: 'button', onClick: save }, 'Save current tab')),
      list,
    ),
  });
}
