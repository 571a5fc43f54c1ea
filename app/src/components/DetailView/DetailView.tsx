import { Group, Stack, Text, Title } from '@mantine/core';
import type { LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import classes from './DetailView.module.css';

// The common frame of the read-only detail views: a header block, metadata cells, sections.

export interface DetailViewProps {
  icon: LucideIcon;
  title: string;
  badges?: ReactNode;
  /** A line under the heading, e.g. a function's signature. */
  subtitle?: ReactNode;
  children: ReactNode;
}

export function DetailView({ icon: Icon, title, badges, subtitle, children }: DetailViewProps) {
  return (
    <div className={classes.view}>
      <div className={classes.header}>
        <Group gap="sm" wrap="nowrap">
          <Icon size={20} className={classes.headerIcon} aria-hidden />
          <Title order={3} className={classes.title}>
            {title}
          </Title>
          {badges}
        </Group>
        {subtitle && <div className={classes.subtitle}>{subtitle}</div>}
      </div>
      <Stack gap="lg" className={classes.body}>
        {children}
      </Stack>
    </div>
  );
}

export function MetaGrid({ children }: { children: ReactNode }) {
  return <div className={classes.metaGrid}>{children}</div>;
}

export function MetaItem({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div>
      <Text className={classes.metaLabel}>{label}</Text>
      <div className={classes.metaValue}>{value}</div>
    </div>
  );
}

export interface DetailSectionProps {
  title: string;
  icon?: LucideIcon;
  action?: ReactNode;
  children: ReactNode;
}

export function DetailSection({ title, icon: Icon, action, children }: DetailSectionProps) {
  return (
    <section className={classes.section}>
      <Group justify="space-between" className={classes.sectionHead}>
        <Group gap={6}>
          {Icon && <Icon size={16} aria-hidden />}
          <Title order={5}>{title}</Title>
        </Group>
        {action}
      </Group>
      {children}
    </section>
  );
}
