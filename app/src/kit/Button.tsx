import { Button as MantineButton, type ButtonProps as MantineButtonProps } from '@mantine/core';
import { forwardRef, type ComponentPropsWithoutRef, type ReactNode } from 'react';

export type ButtonVariant = 'primary' | 'secondary' | 'danger' | 'ghost' | 'light';

export interface ButtonProps
  extends
    Omit<MantineButtonProps, 'variant' | 'leftSection' | 'rightSection'>,
    Omit<ComponentPropsWithoutRef<'button'>, keyof MantineButtonProps | 'color' | 'style'> {
  variant?: ButtonVariant;
  loading?: boolean;
  icon?: ReactNode;
  iconPosition?: 'left' | 'right';
  fullWidth?: boolean;
}

const LOOKS: Record<ButtonVariant, { variant: string; color?: string }> = {
  primary: { variant: 'filled' },
  secondary: { variant: 'default' },
  danger: { variant: 'filled', color: 'red' },
  ghost: { variant: 'subtle' },
  light: { variant: 'light' },
};

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  {
    variant = 'primary',
    size = 'md',
    loading = false,
    icon,
    iconPosition = 'left',
    fullWidth = false,
    ...rest
  },
  ref,
) {
  const look = LOOKS[variant];
  return (
    <MantineButton
      ref={ref}
      variant={look.variant}
      color={look.color}
      size={size}
      loading={loading}
      fullWidth={fullWidth}
      leftSection={iconPosition === 'left' ? icon : undefined}
      rightSection={iconPosition === 'right' ? icon : undefined}
      {...rest}
    />
  );
});
Button.displayName = 'Button';
