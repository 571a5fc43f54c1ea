import { Menu } from '@mantine/core';
import type { ContextMenuItem } from './types';

export interface ContextMenuProps {
  x: number;
  y: number;
  items: ContextMenuItem[];
  onClose: () => void;
  /**
   * Gets the focus back when the menu closes on Escape or on a chosen entry; a click elsewhere
   * leaves the focus where that click put it.
   */
  returnFocusTo?: HTMLElement | null;
  /** Opened from the keyboard: the first enabled entry takes the focus, as in desktop menus. */
  focusFirstItem?: boolean;
}

/** A menu opened at a point of the window, open from the moment it is drawn. */
export function ContextMenu({
  x,
  y,
  items,
  onClose,
  returnFocusTo,
  focusFirstItem = false,
}: ContextMenuProps) {
  const firstEnabled = focusFirstItem ? items.findIndex((item) => !item.disabled) : -1;
  const giveFocusBack = () => {
    if (returnFocusTo?.isConnected) returnFocusTo.focus({ preventScroll: true });
  };
  return (
    <Menu
      opened
      onClose={onClose}
      position="bottom-start"
      offset={0}
      withinPortal
      closeOnItemClick={false}
      // Escape is handled below, where the focus can be handed back.
      closeOnEscape={false}
      withInitialFocusPlaceholder={firstEnabled === -1}
    >
      <Menu.Target>
        <div
          aria-hidden
          style={{
            position: 'fixed',
            left: x,
            top: y,
            width: 1,
            height: 1,
            pointerEvents: 'none',
          }}
        />
      </Menu.Target>
      <Menu.Dropdown
        onKeyDown={(event) => {
          if (event.key !== 'Escape') return;
          event.preventDefault();
          event.stopPropagation();
          giveFocusBack();
          onClose();
        }}
      >
        {items.map((item, index) => (
          <Menu.Item
            key={item.id}
            color={item.danger ? 'red' : undefined}
            disabled={item.disabled}
            data-autofocus={index === firstEnabled || undefined}
            onClick={() => {
              if (item.disabled) return;
              // Before the action, which may move the focus on (a dialog, say).
              giveFocusBack();
              item.onClick();
              onClose();
            }}
          >
            {item.label}
          </Menu.Item>
        ))}
      </Menu.Dropdown>
    </Menu>
  );
}
