// The update prompt's progress line from an "update-progress" event.
export interface UpdateProgress {
  done?: boolean;
  got?: number;
  total?: number;
}

export function progressText(p: UpdateProgress): { text: string; width?: number } {
  if (p.done) return { text: 'installing…', width: 100 };
  const got = Number(p.got ?? 0);
  if (p.total) {
    const v = Math.round(Math.min(100, (got / p.total) * 100));
    return { text: `${v}%`, width: v };
  }
  return { text: `${(got / 1e6).toFixed(1)} MB` };
}

