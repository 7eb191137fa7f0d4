// The desktop window's "Phone access" settings: switch the remote-access server on and off, choose
// its port, show the address to open on the phone (with its QR code) and make a new access code.
import type { BackendApi, RemoteStatus } from '../backend';
import { el, toast } from '../kit';
import { qrSvg } from './qr';

export const PHONE_TEXT = {
  off: 'Off. When on, this app also serves itself to browsers on your network, so you can open the terminal on your phone. This computer must stay awake and this app must stay running (the app keeps this computer awake while this is on).',
  noAddress: 'No network address found — connect this computer to Wi-Fi.',
  howTo: 'On the phone: scan this code, or type the address into the browser. The code after #t= is your access code.',
  vpn: 'This address goes through your VPN (encrypted).',
  plain:
    'This address is plain HTTP on your local network: the access code is visible to anyone who can sniff that network. Fine at home; away from home use Tailscale (or another VPN) on this computer and the phone and open the Tailscale address instead.',
  copied: 'Address copied',
  newCode: 'New access code: every connected phone was signed out',
};

// What the server really listens on; with TARNWICK_REMOTE_BIND set the "Tailscale only" box does
// not decide, so the text says so.
export function listeningText(s: Pick<RemoteStatus, 'enabled' | 'running' | 'listening' | 'listen_from_env' | 'port'>): string {
  if (!s.enabled) return '';
  if (!s.running || !s.listening) return 'Not running: the server could not start on this port.';
  const where = s.listening === '0.0.0.0' ? 'every network of this computer' : s.listening;
  const env = s.listen_from_env ? ' The address is set by TARNWICK_REMOTE_BIND, so "Tailscale only" is not in force.' : '';
  return `Listening on ${where}, port ${s.port}.${env}`;
}

export function devicesText(n: number): string {
  return `${n} device${n === 1 ? '' : 's'} connected.`;
}

// A port the field may set: a whole number from 1024 to 65535.
export function portOf(text: string): number | undefined {
  if (!/^\s*\d+\s*$/.test(text)) return undefined;
  const n = Number(text);
  return n >= 1024 && n <= 65535 ? n : undefined;
}

type PhoneApi = Pick<BackendApi, 'remoteStatus' | 'remoteSet' | 'remoteNewToken'>;

export function phoneBlock(api: PhoneApi, clipboard: Pick<Clipboard, 'writeText'> | undefined = navigator.clipboard): HTMLElement {
  const block = el('div', { class: 'phoneblock' });
  let status: RemoteStatus | undefined;
  let chosen = 0;

  const change = async (enabled: boolean, port: number | null = null, tailscaleOnly: boolean | null = null) => {
    try {
      status = await api.remoteSet(enabled, port, tailscaleOnly);
    } catch (e) {
      toast(String(e), 6000);
      try {
        status = await api.remoteStatus();
      } catch {
        // the block stays as it was
      }
    }
    render();
  };

  const row = (label: string, control: HTMLElement) =>
    el('div', { class: 'sd-row' }, el('label', { class: 'sd-label' }, label), control);
  const dim = (text: string) => el('div', { class: 'hint' }, text);

  function render(): void {
    block.replaceChildren();
    const s = status;
    if (!s) return;
    const enabled = el('input', { type: 'checkbox', checked: s.enabled, class: 'pb-enabled', 'aria-label': 'Phone / browser access' });
    enabled.addEventListener('change', () => void change(enabled.checked));
    const port = el('input', { type: 'number', min: 1024, max: 65535, value: s.port, class: 'pb-port', style: { width: '90px' } });
    port.addEventListener('change', () => {
      const p = portOf(port.value);
      if (p !== undefined) void change(s.enabled, p);
    });
    const tailscale = el('input', { type: 'checkbox', checked: s.tailscale_only, class: 'pb-tailscale' });
    tailscale.addEventListener('change', () => void change(s.enabled, null, tailscale.checked));
    block.append(
      row('Phone / browser access', enabled),
      row('Port', port),
      row('Tailscale only (not on Wi-Fi / LAN)', tailscale),
    );
    if (!s.enabled) {
      block.append(dim(PHONE_TEXT.off));
      return;
    }
    block.append(el('div', { class: 'hint pb-listening' }, listeningText(s)));
    const urls = s.urls ?? [];
    if (urls.length === 0) {
      block.append(dim(PHONE_TEXT.noAddress));
      return;
    }
    const entry = urls[Math.min(chosen, urls.length - 1)]!;
    if (urls.length > 1) {
      const pick = el(
        'select',
        { class: 'pb-network' },
        urls.map((u, i) => el('option', { value: i }, u.label)),
      );
      pick.value = String(Math.min(chosen, urls.length - 1));
      pick.addEventListener('change', () => {
        chosen = Number(pick.value);
        render();
      });
      block.append(row('Network', pick));
    }
    block.append(
      el('div', { class: 'qr' }, qrSvg(entry.url)),
      el('input', { type: 'text', readonly: true, value: entry.url, class: 'pb-url' }),
      dim(PHONE_TEXT.howTo),
      el(
        'div',
        { class: 'pb-buttons' },
        el(
          'button',
          {
            class: 'btn',
            type: 'button',
            onClick: () => {
              if (!clipboard) return;
              clipboard.writeText(entry.url).then(
                () => toast(PHONE_TEXT.copied, 1800),
                () => {},
              );
            },
          },
          'Copy address',
        ),
        el(
          'button',
          {
            class: 'btn',
            type: 'button',
            onClick: async () => {
              try {
                status = await api.remoteNewToken();
              } catch {
                return;
              }
              render();
              toast(PHONE_TEXT.newCode, 4000);
            },
          },
          'New access code',
        ),
      ),
      dim(devicesText(s.clients)),
      entry.kind.startsWith('Tailscale') || entry.kind === 'VPN'
        ? el('div', { class: 'pb-note', style: { color: 'var(--up)' } }, PHONE_TEXT.vpn)
        : el('div', { class: 'pb-note', style: { color: 'var(--stress)' } }, PHONE_TEXT.plain),
    );
  }

  api.remoteStatus().then(
    (s) => {
      status = s;
      render();
    },
    () => {},
  );
  return block;
}
