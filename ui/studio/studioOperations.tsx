// The three outside operations of the tool form, handed to it as one replaceable whole.
import { createContext, useContext } from 'react';
import { createTask, uploadAsset, type UploadedAsset } from '../gateway/tasks';
import { invoke } from '../native/bridge';

export interface StudioOperations {
  /** The native file picker; answers the chosen path, or null when the user cancels. */
  pickFile: (title: string, accept: readonly string[]) => Promise<string | null>;
  uploadAsset: (path: string, assetKind: string) => Promise<UploadedAsset>;
  createTask: (
    workflowKey: string,
    params: Record<string, string>,
    assetBindings: Record<string, string>,
  ) => Promise<unknown>;
}

export const nativeStudioOperations: StudioOperations = {
  pickFile: async (title, accept) => {
    const path = await invoke<string | null>('pick_file', { title, accept: [...accept] });
    return typeof path === 'string' && path !== '' ? path : null;
  },
  uploadAsset: (path, assetKind) => uploadAsset(path, assetKind),
  createTask: (workflowKey, params, assetBindings) => createTask(workflowKey, params, assetBindings),
};

const StudioOperationsContext = createContext<StudioOperations>(nativeStudioOperations);

export const StudioOperationsProvider = StudioOperationsContext.Provider;

export function useStudioOperations(): StudioOperations {
  return useContext(StudioOperationsContext);
}
