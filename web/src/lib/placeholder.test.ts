import { describe, it, expect } from 'vitest';
import { render } from '@testing-library/svelte';
import Home from '../routes/+page.svelte';

describe('home page', () => {
  it('renders the product name', () => {
    const { getByRole } = render(Home);
    expect(getByRole('heading')).toHaveTextContent('Tovrane');
  });
});
