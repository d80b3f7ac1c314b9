// An explained failure inside an error line: the sentence, then the system's own text
// smaller beneath it for support.
import type { ExplainedFailure } from './hostFailure';

export function FailureText({ failure }: { failure: ExplainedFailure }) {
  return (
    <>
      {failure.detail}
      {failure.cause ? <span className="failure-cause">{failure.cause}</span> : null}
    </>
  );
}
