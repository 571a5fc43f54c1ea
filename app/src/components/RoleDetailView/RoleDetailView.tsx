import { Badge, Group, Stack, Text } from '@mantine/core';
import { Database, LogIn, Shield, User, Users, type LucideIcon } from 'lucide-react';
import { DetailSection, DetailView, HeldMark } from '../DetailView';
import classes from './RoleDetailView.module.css';

export interface RoleDetailViewProps {
  userName: string;
  isSuperuser: boolean;
  canLogin: boolean;
  memberOf: string[];
}

function Permission({
  icon: Icon,
  label,
  held,
}: {
  icon: LucideIcon;
  label: string;
  held: boolean;
}) {
  return (
    <Group gap="xs" className={classes.row} aria-label={label} role="listitem">
      <Icon size={16} aria-hidden />
      <Text size="sm" className={classes.label}>
        {label}
      </Text>
      <HeldMark held={held} />
    </Group>
  );
}

/** A role's rights and memberships, from the tab's target alone. */
export function RoleDetailView({ userName, isSuperuser, canLogin, memberOf }: RoleDetailViewProps) {
  return (
    <DetailView
      icon={User}
      title={userName}
      badges={
        isSuperuser && (
          <Badge color="yellow" variant="filled" c="white">
            Superuser
          </Badge>
        )
      }
    >
      <DetailSection title="Permissions">
        <Stack gap={4} role="list" aria-label="Permissions">
          <Permission icon={Shield} label="Superuser" held={isSuperuser} />
          <Permission icon={LogIn} label="Can Login" held={canLogin} />
        </Stack>
      </DetailSection>
      <DetailSection title="Role Memberships" icon={Users}>
        {memberOf.length === 0 ? (
          <Text size="sm" c="dimmed" fs="italic">
            No role memberships
          </Text>
        ) : (
          <Stack gap={4} role="list" aria-label="Role Memberships">
            {memberOf.map((role, index) => (
              <Group key={`${index}:${role}`} gap="xs" className={classes.row} role="listitem">
                <Database size={14} aria-hidden />
                <Text size="sm">{role}</Text>
              </Group>
            ))}
          </Stack>
        )}
      </DetailSection>
    </DetailView>
  );
}
