// The updater's failures in the user's words. The host describes them in English for the
// log and for support; the banner leads with a Chinese sentence that says what happened
// and what to do, and keeps the host's own text on a second line as the technical cause.
import { failureText, userFacingMessage } from '../gateway/errors';

export type UpdateStage = 'check' | 'install';

export interface ExplainedUpdateFailure {
  /** What happened and what the user can do, in Chinese. */
  detail: string;
  /** The failure's own text, when it is not already what `detail` says. */
  cause?: string;
}

export const UPDATE_FAILURE_TEXTS = {
  offline: '无法连接更新服务器，请检查网络连接后点“重新检查”。',
  serverTrouble: '更新服务器暂时无法提供更新信息，请稍后点“重新检查”。',
  unreadableDocument: '更新服务器返回的更新信息无法识别，请稍后点“重新检查”；如果一直出现，请联系客服。',
  insecureAddress: '更新地址不是安全的 https 地址，客户端已拒绝连接。请从官网下载安装最新版本。',
  downloadFailed: '更新包下载失败，客户端仍是原来的版本。请检查网络连接后点“重新尝试”。',
  oversizedPackage: '更新包的大小超出预期，客户端已停止下载。请稍后点“重新尝试”。',
  cannotSave: '更新包无法保存到这台电脑，请检查磁盘空间后点“重新尝试”。',
  notGenuine: '更新包没有通过安全校验，客户端未安装它。请稍后点“重新尝试”；如果一直出现，请从官网下载安装最新版本。',
  packageManager: '当前客户端由系统的软件包管理器安装，不能自行更新。请用软件包管理器（例如 apt）安装新版本。',
  notWritable: '客户端所在的文件夹没有写入权限，无法安装更新。请用有权限的账户更新，或从官网重新安装客户端。',
  notInstalled: '当前运行的客户端不是安装版，不能自行更新。请从官网下载安装最新版本。',
  damagedPackage: '更新包内容不完整或与预期不符，客户端未安装它。请稍后点“重新尝试”。',
  installFailed: '更新安装失败，客户端仍是原来的版本。请点“重新尝试”。',
  alreadyInstalling: '已有一次更新正在安装，请稍候。',
  offerChanged: '更新服务器提供的版本已经变化，请稍后重新打开客户端再更新。',
  restartFailed: '更新已安装，但客户端未能自动重启。请手动关闭并重新打开客户端。',
  checkFailed: '检查更新时出错，请稍后点“重新检查”。',
  installFailedOther: '自动更新时出错，客户端仍是原来的版本。请稍后点“重新尝试”。',
} as const;

type TextKey = keyof typeof UPDATE_FAILURE_TEXTS;

// Recognised by the host's wording (lower case). Order matters: the first match wins, so
// the narrower phrases stand before the broader ones that contain them.
const RULES: ReadonlyArray<readonly [pattern: RegExp, key: TextKey]> = [
  [/system's package manager/, 'packageManager'],
  [/does not run from an install tree/, 'notInstalled'],
  [/is not writable/, 'notWritable'],
  [/already being installed/, 'alreadyInstalling'],
  [/^no update is available|now offers version/, 'offerChanged'],
  [/not an https address|not an http or https address/, 'insecureAddress'],
  [/signature|signed with another key|cannot be verified|public key|crypto library/, 'notGenuine'],
  [/could not fetch the updater response/, 'offline'],
  [/update endpoint .* answered with http status/, 'serverTrouble'],
  [/updater response/, 'unreadableDocument'],
  [/update package at .* is |larger than/, 'oversizedPackage'],
  [/update download from/, 'downloadFailed'],
  [/cannot be saved|downloaded update cannot be read/, 'cannotSave'],
  [/update package|unpacked/, 'damagedPackage'],
  [/cannot be installed|previous version/, 'installFailed'],
  [/relaunch|restart/, 'restartFailed'],
];

const HAN = /\p{Script=Han}/u;

/**
 * The banner's detail for a failed check or install. The fixed texts of the error mapping
 * (unknown failure, local data, connection, the gateway's codes) and texts already
 * in Chinese stand as they are; anything else is explained, with its own text as cause.
 */
export function explainUpdateFailure(failure: unknown, stage: UpdateStage): ExplainedUpdateFailure {
  const shown = userFacingMessage(failure);
  const raw = failureText(failure);
  if (raw === undefined || shown !== raw || HAN.test(raw)) return { detail: shown };
  const lower = raw.toLowerCase();
  const rule = RULES.find(([pattern]) => pattern.test(lower));
  const key: TextKey = rule ? rule[1] : stage === 'check' ? 'checkFailed' : 'installFailedOther';
  return { detail: UPDATE_FAILURE_TEXTS[key], cause: raw };
}
