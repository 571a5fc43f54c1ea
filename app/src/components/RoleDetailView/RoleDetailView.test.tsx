import { screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { renderWithProviders } from '../../test/render';
import { RoleDetailView } from './RoleDetailView';

const mark = (label: string) =>
  within(screen.getByRole('listitem', { name: label }))
    .getByRole('img')
    .getAttribute('aria-label');

describe('RoleDetailView', () => {
  it.each([
    { isSuperuser: true, canLogin: false, badge: true, marks: ['yes', 'no'] },
    { isSuperuser: false, canLogin: true, badge: false, marks: ['no', 'yes'] },
  ])('superuser $isSuperuser, can login $canLogin', ({ isSuperuser, canLogin, badge, marks }) => {
    renderWithProviders(
      <RoleDetailView userName="app" isSuperuser={isSuperuser} canLogin={canLogin} memberOf={[]} />,
    );
    expect(screen.getByRole('heading', { name: 'app' })).toBeInTheDocument();
    // The badge is the second "Superuser" text besides the permission row's label.
    expect(screen.getAllByText('Superuser')).toHaveLength(badge ? 2 : 1);
    expect([mark('Superuser'), mark('Can Login')]).toEqual(marks);
  });

  it('lists memberships in order, or says there are none', () => {
    const { rerender } = renderWithProviders(
      <RoleDetailView userName="app" isSuperuser={false} canLogin memberOf={[]} />,
    );
    expect(screen.getByText('No role memberships')).toBeInTheDocument();
    rerender(
      <RoleDetailView
        userName="app"
        isSuperuser={false}
        canLogin
        memberOf={['writers', 'readers']}
      />,
    );
    const list = screen.getByRole('list', { name: 'Role Memberships' });
    expect(
      within(list)
        .getAllByRole('listitem')
        .map((row) => row.textContent),
    ).toEqual(['writers', 'readers']);
    expect(screen.queryByText('No role memberships')).toBeNull();
  });
});
