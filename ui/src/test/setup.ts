// Shared Vitest set-up: every test starts without a host installed and
// with real timers; tests that need the fake host install it themselves.
import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';
import { resetHostForTests } from '../host';

afterEach(() => {
  cleanup();
  resetHostForTests();
  vi.useRealTimers();
});
