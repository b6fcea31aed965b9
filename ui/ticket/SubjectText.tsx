import { subjectParts } from './body';

/** A subject with its leading [tag] moved behind it, muted. */
export function SubjectText({ text }: { text: string }) {
  const { main, tag } = subjectParts(text);
  if (tag === null) return <>{text}</>;
  return (
    <>
      {main} <span className="pre">{tag}</span>
    </>
  );
}
