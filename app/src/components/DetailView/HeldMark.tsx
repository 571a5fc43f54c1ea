import { Check, X } from 'lucide-react';
import classes from './HeldMark.module.css';

/** A check in the success colour for a right that is held, an "x" in the error colour if not. */
export function HeldMark({ held, size = 16 }: { held: boolean; size?: number }) {
  const Mark = held ? Check : X;
  return (
    <Mark
      size={size}
      role="img"
      aria-label={held ? 'yes' : 'no'}
      className={held ? classes.held : classes.missing}
    />
  );
}
