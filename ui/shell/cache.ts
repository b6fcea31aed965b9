// A map of pending-or-settled answers with a size bound: the oldest entry goes first.
// A rejected answer leaves no entry, so the next ask tries again.
export class AnswerCache<K, V> {
  private readonly m_entries = new Map<K, Promise<V>>();

  constructor(private readonly m_limit: number) {}

  get size(): number {
    return this.m_entries.size;
  }

  /** The kept answer for the key, or a new one from ask(). */
  get(key: K, ask: () => Promise<V>): Promise<V> {
    const kept = this.m_entries.get(key);
    if (kept) return kept;
    const answer = ask();
    this.m_entries.set(key, answer);
    while (this.m_entries.size > this.m_limit) {
      const oldest = this.m_entries.keys().next();
      if (oldest.done) break;
      this.m_entries.delete(oldest.value);
    }
    answer.catch(() => {
      // only while it is still this key's entry: a newer ask must survive
      if (this.m_entries.get(key) === answer) this.m_entries.delete(key);
    });
    return answer;
  }

  forget(key: K): void {
    this.m_entries.delete(key);
  }

  clear(): void {
    this.m_entries.clear();
  }
}
