// The detail's keys while the reply sheet is closed; a sheet over the view (feedback) owns
// them while it is open.
import { useEffect } from 'react';
import type { Item } from '../shell/contract';
import { isEditable } from '../queue/clock';
import type { ReminderPlace } from './useTicketActions';
import { acceptToggle } from './update';

export interface DetailKeys {
  sheetOpen: boolean;
  viewerOpen: boolean;
  closeViewer: () => void;
  reminderPicker: ReminderPlace | null;
  setReminderPicker: (change: (open: ReminderPlace | null) => ReminderPlace | null) => void;
  canRemind: boolean;
  item: Item | null;
  onBack: () => void;
  onNew: () => void;
  copyLink: () => void;
  copySummary: () => void;
  openInQv: () => void;
  togglePin: () => void;
  setAccepted: (on: boolean) => void;
}

export function useDetailKeys(k: DetailKeys) {
  const { sheetOpen, viewerOpen, closeViewer, reminderPicker, setReminderPicker, canRemind, item, onBack, onNew, copyLink, copySummary, openInQv, togglePin, setAccepted } = k;
  useEffect(() => {
    if (sheetOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || document.querySelector('.sheet') !== null) return;
      const mod = event.metaKey || event.ctrlKey;
      const key = event.key.toLowerCase();
      const take = () => event.preventDefault();
      if (event.key === 'Escape') {
        take();
        if (reminderPicker !== null) setReminderPicker(() => null);
        else if (!viewerOpen) onBack();
        else closeViewer();
        return;
      }
      if (!mod || event.altKey) return;
      if (key === 'l' && !event.shiftKey) {
        take();
        if (canRemind) setReminderPicker((open) => (open === 'bell' ? null : 'bell'));
        return;
      }
      if (event.shiftKey) {
        if (key === 'c') {
          take();
          copyLink();
        }
        return;
      }
      if (key === 'c') {
        const selected = (window.getSelection()?.toString() ?? '') !== '' || isEditable(event.target);
        if (selected) return;
        take();
        copySummary();
      } else if (key === 'o') {
        take();
        openInQv();
      } else if (key === 'p') {
        take();
        togglePin();
      } else if (key === 'n') {
        take();
        onNew();
      } else if (key === 'd' && item) {
        const on = acceptToggle(item);
        if (on === null) return;
        take();
        setAccepted(on);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [sheetOpen, viewerOpen, closeViewer, reminderPicker, setReminderPicker, canRemind, item, onBack, onNew, copyLink, copySummary, openInQv, togglePin, setAccepted]);
}
