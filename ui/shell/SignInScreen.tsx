// Full-window sign-in screen with three modes: sign in, register, reset the password.
// It owns only its fields and its mode; the shell runs the requests.
import { memo, useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';

export type SignInMode = 'login' | 'register' | 'forgot';

export interface SignInScreenProps {
  onLogin: (account: string, password: string) => void;
  onRegister: (username: string, email: string, password: string, otpCode: string) => void;
  onResetPassword: (email: string, otpCode: string, newPassword: string) => void;
  /** Requests a code; resolves true when it was sent. */
  onSendOtp: (email: string, purpose: 'register' | 'forgot_password') => Promise<boolean>;
  isSubmitting: boolean;
  errorMessage: string | null;
  defaultMode?: SignInMode;
}

const INTRO_LINES: Record<SignInMode, string> = {
  login: '登录后继续。',
  register: '创建账号。',
  forgot: '重置密码。',
};

// Whether a field counts as given: names and addresses need more than blanks; passwords and
// codes count as typed.
const filled = (value: string) => value.trim() !== '';
const typed = (value: string) => value !== '';

type FieldName =
  | 'loginAccount'
  | 'loginPassword'
  | 'registerName'
  | 'registerEmail'
  | 'registerPassword'
  | 'registerCode'
  | 'resetEmail'
  | 'resetCode'
  | 'resetPassword';

const FIELD_RULE: Record<FieldName, (value: string) => boolean> = {
  loginAccount: filled,
  loginPassword: typed,
  registerName: filled,
  registerEmail: filled,
  registerPassword: typed,
  registerCode: typed,
  resetEmail: filled,
  resetCode: typed,
  resetPassword: typed,
};

const PASSWORD_FIELDS: FieldName[] = ['loginPassword', 'registerPassword', 'registerCode', 'resetCode', 'resetPassword'];

type Values = Record<FieldName, string>;
type Given = Record<FieldName, boolean>;

const emptyValues = (): Values =>
  Object.fromEntries(Object.keys(FIELD_RULE).map((name) => [name, ''])) as Values;
const givenOf = (values: Values): Given =>
  Object.fromEntries(
    (Object.keys(FIELD_RULE) as FieldName[]).map((name) => [name, FIELD_RULE[name](values[name])]),
  ) as Given;

interface TextFieldProps {
  id: string;
  name: FieldName;
  label: string;
  type?: 'text' | 'password';
  inputMode?: 'text' | 'email';
  placeholder: string;
  autoComplete: string;
  defaultValue: string;
  onInput: (name: FieldName, value: string) => void;
}

// E-mail boxes stay plain text boxes: an e-mail input would strip blanks from the value,
// and the requests carry the texts exactly as typed.
// The boxes keep their own text: the screen holds a copy outside React state and re-renders
// only when a field turns given or empty (which enables or disables the buttons). A keystroke
// then costs the browser's own work and a state update that React drops as unchanged, which
// keeps fast typing (or a password manager's auto-type) from queueing behind the next click.
const TextField = memo(function TextField({
  id,
  name,
  label,
  type = 'text',
  inputMode,
  placeholder,
  autoComplete,
  defaultValue,
  onInput,
}: TextFieldProps) {
  return (
    <div className="field">
      <label className="field__label" htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        name={name}
        className="field__input"
        type={type}
        inputMode={inputMode}
        placeholder={placeholder}
        autoComplete={autoComplete}
        defaultValue={defaultValue}
        onChange={(event) => onInput(name, event.target.value)}
      />
    </div>
  );
});

function StatusLines({ notice, error }: { notice?: string | null; error: string | null }) {
  return (
    <>
      {notice ? (
        <p className="notice-line" role="status">
          {notice}
        </p>
      ) : null}
      {error ? (
        <p className="error-line" role="alert">
          {error}
        </p>
      ) : null}
    </>
  );
}

function ModeForm({
  title,
  canSubmit,
  onSubmit,
  children,
}: {
  title: string;
  canSubmit: boolean;
  onSubmit: () => void;
  children: ReactNode;
}) {
  const submit = (event: FormEvent) => {
    event.preventDefault();
    // A disabled submit button blocks the Enter key as well.
    if (canSubmit) onSubmit();
  };
  return (
    <form className="sign-in__form" aria-label={title} onSubmit={submit} noValidate>
      <h2 className="sign-in__form-title">{title}</h2>
      {children}
    </form>
  );
}

export function SignInScreen(props: SignInScreenProps) {
  const { isSubmitting, errorMessage } = props;
  const [mode, setMode] = useState<SignInMode>(props.defaultMode ?? 'login');
  const values = useRef<Values>(emptyValues());
  const [given, setGiven] = useState<Given>(() => givenOf(values.current));
  const [notice, setNotice] = useState<string | null>(null);
  // The button that switched the mode leaves with the old form; the new form's first box
  // takes the focus, so the keyboard and a screen reader carry on in the new mode.
  const card = useRef<HTMLDivElement>(null);
  const switched = useRef(false);
  useEffect(() => {
    if (!switched.current) return;
    switched.current = false;
    card.current?.querySelector<HTMLInputElement>('input')?.focus();
  }, [mode]);

  // Stable, so the memoised boxes never re-render while typing.
  const onInput = useCallback((name: FieldName, value: string) => {
    values.current[name] = value;
    const now = FIELD_RULE[name](value);
    setGiven((before) => (before[name] === now ? before : { ...before, [name]: now }));
  }, []);

  // Passwords and codes are cleared on a mode switch; names and addresses stay. Each mode's
  // form is mounted afresh (keyed by mode) and its boxes start from the kept texts.
  const switchMode = (next: SignInMode) => {
    for (const name of PASSWORD_FIELDS) values.current[name] = '';
    setGiven(givenOf(values.current));
    switched.current = true;
    setMode(next);
    setNotice(null);
  };

  const field = (name: FieldName) => ({ name, defaultValue: values.current[name], onInput });
  // Read when used, never from a render: typing does not re-render the screen.
  const text = (name: FieldName) => values.current[name];

  const requestCode = (email: string, purpose: 'register' | 'forgot_password') => {
    void props.onSendOtp(email, purpose).then((sent) => {
      if (sent) setNotice('验证码已发送。');
    });
  };

  let form: ReactNode;
  if (mode === 'login') {
    const canSubmit = given.loginAccount && given.loginPassword && !isSubmitting;
    form = (
      <ModeForm title="登录" canSubmit={canSubmit} onSubmit={() => props.onLogin(text('loginAccount'), text('loginPassword'))}>
        <TextField id="login-account" label="账号" placeholder="输入用户名或邮箱" autoComplete="username" {...field('loginAccount')} />
        <TextField id="login-password" label="密码" type="password" placeholder="输入密码" autoComplete="current-password" {...field('loginPassword')} />
        <button type="submit" className="button button--primary button--block" disabled={!canSubmit}>
          {isSubmitting ? '登录中...' : '登录账号'}
        </button>
        <div className="sign-in__links" role="group" aria-label="辅助入口">
          <button type="button" className="text-link" onClick={() => switchMode('register')}>
            还没有账号？注册
          </button>
          <button type="button" className="text-link" onClick={() => switchMode('forgot')}>
            忘记密码？
          </button>
        </div>
        <StatusLines error={errorMessage} />
      </ModeForm>
    );
  } else if (mode === 'register') {
    const canSubmit =
      given.registerName && given.registerEmail && given.registerPassword && given.registerCode && !isSubmitting;
    const canSendCode = given.registerEmail && !isSubmitting;
    form = (
      <ModeForm
        title="注册"
        canSubmit={canSubmit}
        onSubmit={() =>
          props.onRegister(text('registerName'), text('registerEmail'), text('registerPassword'), text('registerCode'))
        }
      >
        <TextField id="register-username" label="用户名" placeholder="用户名" autoComplete="username" {...field('registerName')} />
        <TextField id="register-email" label="邮箱" inputMode="email" placeholder="邮箱地址" autoComplete="email" {...field('registerEmail')} />
        <TextField id="register-password" label="密码" type="password" placeholder="设置密码" autoComplete="new-password" {...field('registerPassword')} />
        <div className="sign-in__code-row">
          <TextField id="register-code" label="验证码" placeholder="6 位验证码" autoComplete="one-time-code" {...field('registerCode')} />
          <button type="button" className="button button--secondary" disabled={!canSendCode} onClick={() => requestCode(text('registerEmail'), 'register')}>
            发送验证码
          </button>
        </div>
        <button type="submit" className="button button--primary button--block" disabled={!canSubmit}>
          {isSubmitting ? '注册中...' : '注册账号'}
        </button>
        <div className="sign-in__links">
          <button type="button" className="text-link" onClick={() => switchMode('login')}>
            返回登录
          </button>
        </div>
        <StatusLines notice={notice} error={errorMessage} />
      </ModeForm>
    );
  } else {
    const canSubmit = given.resetEmail && given.resetCode && given.resetPassword && !isSubmitting;
    const canSendCode = given.resetEmail && !isSubmitting;
    form = (
      <ModeForm
        title="重置密码"
        canSubmit={canSubmit}
        onSubmit={() => props.onResetPassword(text('resetEmail'), text('resetCode'), text('resetPassword'))}
      >
        <TextField id="reset-email" label="邮箱" inputMode="email" placeholder="注册邮箱" autoComplete="email" {...field('resetEmail')} />
        <TextField id="reset-code" label="验证码" placeholder="6 位验证码" autoComplete="one-time-code" {...field('resetCode')} />
        <TextField id="reset-password" label="新密码" type="password" placeholder="输入新密码" autoComplete="new-password" {...field('resetPassword')} />
        <button type="button" className="button button--secondary button--block" disabled={!canSendCode} onClick={() => requestCode(text('resetEmail'), 'forgot_password')}>
          发送验证码
        </button>
        <button type="submit" className="button button--primary button--block" disabled={!canSubmit}>
          {isSubmitting ? '提交中...' : '重置密码'}
        </button>
        <div className="sign-in__links">
          <button type="button" className="text-link" onClick={() => switchMode('login')}>
            返回登录
          </button>
        </div>
        <StatusLines notice={notice} error={errorMessage} />
      </ModeForm>
    );
  }

  return (
    <main className="sign-in">
      <div className="sign-in__panel">
        <div className="sign-in__intro">
          <span className="eyebrow">BRUSHWELL</span>
          <h1 className="sign-in__heading">进入创作</h1>
          <p className="sign-in__line">{INTRO_LINES[mode]}</p>
        </div>
        <div className="sign-in__card" key={mode} ref={card}>
          {form}
        </div>
      </div>
    </main>
  );
}
