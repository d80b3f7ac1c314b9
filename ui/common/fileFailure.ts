// Failures of working with local files and works (uploading a picked file, saving a work,
// showing the saved file, deleting a work) in the user's words. The host words file failures as the system does
// ("No such file or directory (os error 2)"); the user reads what happened and what to
// do, with that text kept as the smaller cause line (see `explainHostFailure`).
import { explainHostFailure, type ExplainedFailure, type FailureRule } from './hostFailure';

export type FileAction = 'upload' | 'save' | 'reveal' | 'delete';

export const FILE_FAILURE_TEXTS = {
  uploadMissing: '找不到这个文件，它可能已被移动、改名或删除。请重新选择素材。',
  uploadNotRegular: '只能上传普通文件，设备、管道和套接字无法读取。请选择一个普通文件。',
  uploadFolder: '选中的是文件夹，请选择一个文件。',
  uploadNotHanded: '只能使用本次在对话框中选择或拖入窗口的文件，请重新选择素材。',
  uploadNoPermission: '没有读取这个文件的权限，请检查文件权限后重新选择。',
  uploadTooLarge: '文件太大，无法上传。请选择较小的文件。',
  uploadConnection: '上传时与创作服务的连接中断，素材没有加入。请检查网络连接后重试。',
  uploadOther: '素材没有上传成功，请重新选择文件后重试。',
  saveNoSpace: '磁盘空间不足，作品没有保存。请清理磁盘空间后重试。',
  saveNoPermission: '没有写入这个位置的权限，作品没有保存。请换一个文件夹保存。',
  saveReadOnly: '这个位置是只读的，作品没有保存。请换一个文件夹保存。',
  saveMissingFolder: '要保存到的文件夹已不存在，请重新选择保存位置。',
  saveFolderInWay: '这个位置已有同名文件夹，请换一个文件名保存。',
  saveNameTooLong: '文件名太长，请换一个更短的文件名保存。',
  saveBadName: '文件名无效，请换一个文件名保存。',
  saveTooLarge: '作品超过了这个位置允许的文件大小，请换一个位置保存。',
  saveInterrupted: '保存过程被中断，文件没有写完。请重新保存。',
  saveConnection: '下载作品时与创作服务的连接中断，作品没有保存。请检查网络连接后重试。',
  saveFolderNotChosen: '只能保存到本次在对话框中选择的文件夹，请重新选择保存位置。',
  saveOther: '作品没有保存成功，请稍后重试。',
  revealMissing: '文件已不在保存的位置，可能已被移动或删除。',
  revealOther: '无法打开文件所在的文件夹，请在文件管理器中手动查找。',
  deleteMissing: '这份作品在服务端已不存在，可能已被删除。',
  deleteOther: '作品没有删除成功，请稍后重试。',
} as const;

const T = FILE_FAILURE_TEXTS;

// The relay's transport failures name the request's address: "error sending request for url (…)".
const TRANSPORT = /for url \(|timed out|couldn't connect|connection (refused|reset)/;

// Patterns over the failure text in lower case; the first match wins.
const RULES: Readonly<Record<FileAction, readonly FailureRule[]>> = {
  upload: [
    [/was not chosen in the file dialog/, T.uploadNotHanded],
    [/not a regular file/, T.uploadNotRegular],
    [/no such file or directory/, T.uploadMissing],
    [/is a directory/, T.uploadFolder],
    [/permission denied|operation not permitted/, T.uploadNoPermission],
    [/too large|larger than/, T.uploadTooLarge],
    [TRANSPORT, T.uploadConnection],
  ],
  save: [
    [/no space left|disk quota/, T.saveNoSpace],
    [/read-only file system/, T.saveReadOnly],
    [/permission denied|operation not permitted/, T.saveNoPermission],
    [/no such file or directory|not a directory/, T.saveMissingFolder],
    [/is a directory/, T.saveFolderInWay],
    [/file name too long/, T.saveNameTooLong],
    [/invalid_file_name/, T.saveBadName],
    [/was not chosen in the folder dialog/, T.saveFolderNotChosen],
    [/file too large/, T.saveTooLarge],
    [/byte transfer/, T.saveInterrupted],
    [TRANSPORT, T.saveConnection],
  ],
  reveal: [[/no such file or directory/, T.revealMissing]],
  delete: [[/not found/, T.deleteMissing]],
};

const FALLBACK: Readonly<Record<FileAction, string>> = {
  upload: T.uploadOther,
  save: T.saveOther,
  reveal: T.revealOther,
  delete: T.deleteOther,
};

/** The explained form of a failed upload, save, showing of a saved file or deletion. */
export function explainFileFailure(failure: unknown, action: FileAction): ExplainedFailure {
  return explainHostFailure(failure, RULES[action], FALLBACK[action]);
}
