import { ActionIcon, Tooltip, type ActionIconProps } from '@mantine/core';
import { forwardRef, useState, type ComponentPropsWithoutRef, type ReactNode } from 'react';

export interface IconButtonProps
  extends
    Omit<ActionIconProps, 'variant' | 'children'>,
    Omit<ComponentPropsWithoutRef<'button'>, keyof ActionIconProps | 'style' | 'children'> {
  /** The accessible name. */
  label: string;
  /** The hover text: the label unless given; none when false (a `title` may stand instead). */
  tooltip?: string | false;
  icon: ReactNode;
}

/** A small subtle button that shows only an icon; the kit's `Button` for everything with text. */
export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { label, tooltip = label, icon, color = 'gray', size = 'sm', onClick, onMouseLeave, ...rest },
  ref,
) {
  // Once pressed, the hover text has said its piece: it would otherwise stay over whatever the
  // press opened (a dialog), as the pointer has not left the button. It comes back on the next hover.
  const [pressed, setPressed] = useState(false);
  const button = (
    <ActionIcon
      ref={ref}
      variant="subtle"
      color={color}
      size={size}
      aria-label={label}
      onClick={(event) => {
        setPressed(true);
        onClick?.(event);
      }}
      onMouseLeave={(event) => {
        setPressed(false);
        onMouseLeave?.(event);
      }}
      {...rest}
    >
      {icon}
    </ActionIcon>
  );
  return tooltip === false ? (
    button
  ) : (
    <Tooltip label={tooltip} disabled={pressed}>
      {button}
    </Tooltip>
  );
});
IconButton.displayName = 'IconButton';
