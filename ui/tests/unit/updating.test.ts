import { describe, expect, it, vi } from 'vitest';

const sent: boolean[] = [];
vi.mock('../../shell/bridge', () => ({
  bridge: {
    setUpdating: (on: boolean) => {
      sent.push(on);
      return Promise.resolve(null);
    },
  },
}));

const { fileFormOpen, openFileForm } = await import('../../forms/updating');

describe('open file forms', () => {
  it('turns the native flag off only when the last form closes, once per form', () => {
    const closeReply = openFileForm();
    const closeFeedback = openFileForm();
    expect(sent).toEqual([true]);
    closeReply();
    closeReply();
    expect(sent).toEqual([true]);
    expect(fileFormOpen()).toBe(true);
    closeFeedback();
    expect(sent).toEqual([true, false]);
    expect(fileFormOpen()).toBe(false);
    const again = openFileForm();
    expect(sent).toEqual([true, false, true]);
    again();
    expect(sent).toEqual([true, false, true, false]);
  });
});
