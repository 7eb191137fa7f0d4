// The recorder status: refreshed every 30 s while the page is visible and after every recorder
// cycle; a failed refresh keeps the last drawing.
import { backendApi } from '../backend';
import type { Call } from './calls';
import { recorderText, type RecorderInfo, type RecorderStats } from './status_logic';

export interface RecorderDrawing {
  running: boolean;
  text: string;
  stats: RecorderStats | null;
}

export class RecorderStatus {
  info: RecorderInfo | null = null;
  text = '';
  // The settings dialog's status line, while it is open.
  line: HTMLElement | null = null;

  constructor(
    private readonly call: Call,
    private readonly draw: (d: RecorderDrawing) => void,
  ) {}

  start(visible: () => boolean): void {
    void this.refresh();
    setInterval(() => {
      if (visible()) void this.refresh();
    }, 30000);
    void backendApi.listen('bt-recorder-cycle', () => void this.refresh());
  }

  async refresh(): Promise<void> {
    try {
      this.show(await this.call<RecorderInfo>('bt_recorder_get'));
    } catch {
      // The last drawing stays.
    }
  }

  show(info: RecorderInfo): void {
    this.info = info;
    this.text = recorderText(info);
    if (this.line) this.line.textContent = this.text;
    this.draw({ running: Boolean(info.status?.running), text: this.text, stats: info.stats ?? null });
  }
}
