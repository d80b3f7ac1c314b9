// The updater's failures in the user's words (see `explainHostFailure`).
import { explainHostFailure, type ExplainedFailure, type FailureRule } from '../../common/hostFailure';

export type UpdateStage = 'check' | 'install';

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
  otherComputer: '更新包不是为这台电脑的系统或处理器制作的，客户端未安装它。请从官网下载安装适合这台电脑的版本。',
  didNotStart: '这个新版本此前安装后无法在这台电脑上启动，客户端已退回原来的版本，不会再次安装它。请从官网下载安装最新版本。',
  installFailed: '更新安装失败，客户端仍是原来的版本。请点“重新尝试”。',
  alreadyInstalling: '已有一次更新正在安装，请稍候。',
  offerChanged: '更新服务器提供的版本已经变化，请稍后重新打开客户端再更新。',
  restartFailed: '更新已安装，但客户端未能自动重启。请手动关闭并重新打开客户端。',
  checkFailed: '检查更新时出错，请稍后点“重新检查”。',
  installFailedOther: '自动更新时出错，客户端仍是原来的版本。请稍后点“重新尝试”。',
} as const;

// Recognised by the host's wording (lower case). Order matters: the first match wins, so
// the narrower phrases stand before the broader ones that contain them.
const T = UPDATE_FAILURE_TEXTS;
const RULES: readonly FailureRule[] = [
  [/system's package manager/, T.packageManager],
  [/does not run from an install tree/, T.notInstalled],
  [/is not writable/, T.notWritable],
  [/already being installed/, T.alreadyInstalling],
  [/^no update is available|now offers version/, T.offerChanged],
  [/not an https address|not an http or https address/, T.insecureAddress],
  [/signature|signed with another key|cannot be verified|public key|crypto library/, T.notGenuine],
  [/could not fetch the updater response/, T.offline],
  [/update endpoint .* answered with http status/, T.serverTrouble],
  [/updater response/, T.unreadableDocument],
  [/update package at .* is |larger than/, T.oversizedPackage],
  [/could not be started on this computer/, T.didNotStart],
  [/not for this computer|not a program this computer can run/, T.otherComputer],
  [/update download from/, T.downloadFailed],
  [/cannot be saved|downloaded update cannot be read/, T.cannotSave],
  [/update package|unpacked/, T.damagedPackage],
  [/cannot be installed|previous version/, T.installFailed],
  [/relaunch|restart/, T.restartFailed],
];

/** The banner's detail and cause for a failed check or install. */
export function explainUpdateFailure(failure: unknown, stage: UpdateStage): ExplainedFailure {
  return explainHostFailure(failure, RULES, stage === 'check' ? T.checkFailed : T.installFailedOther);
}
