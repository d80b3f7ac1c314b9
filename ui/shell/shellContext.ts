// What the signed-in layout hands down to the screens of the route table.
import { createContext, useContext } from 'react';
import type { SessionBundle } from '../gateway/auth';
import type { SignedInActions } from './useShellActions';

export interface SignedInShell {
  bundle: SessionBundle;
  actions: SignedInActions;
}

export const SignedInShellContext = createContext<SignedInShell | null>(null);

export function useSignedInShell(): SignedInShell {
  const shell = useContext(SignedInShellContext);
  if (!shell) throw new Error('signed-in screens are shown only inside the signed-in layout');
  return shell;
}
