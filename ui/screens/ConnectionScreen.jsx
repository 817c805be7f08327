import { useContext, useId, useState } from 'react'
import { ApiError, DEFAULT_BASE_URL, api, textOf, tierName, trialKeyOf } from '../api/index.js'
import { errorText } from './errorText.js'
import {
  canRegister,
  codeAllowed,
  digitsOnly,
  emailLooksValid,
  keyCheckAllowed,
} from './connection.js'
import { LaterContext } from './later.js'
import { useAction } from './useAction.js'

const TABS = [
  ['key', 'У меня есть ключ'],
  ['trial', 'Пробный доступ'],
  ['reg', 'Регистрация'],
]
const EMAIL_PLACEHOLDER = 'name@company.ru'
const ORG_PLACEHOLDER = 'ООО «Ромашка» или ИП Иванов'
const REG_DONE =
  'Заявка на регистрацию принята. На почту придёт счёт на 10 ₽ для подтверждения компании, после оплаты — ключ доступа. Затем войдите на вкладке «У меня есть ключ».'
const LEAD =
  'Приложение работает через API «Meridot». Войдите по ключу, попробуйте бесплатно или зарегистрируйтесь.'
const KEY_HINT = 'Ключ выдаётся в кабинете партнёра или по тарифу API. Хранится только на этом компьютере.'
const REG_HINT =
  'Для подтверждения компании выставим счёт на 10 ₽. После оплаты ключ придёт на почту — войдите им на вкладке «У меня есть ключ».'
const KEY_DONE_DELAY_MS = 500
const TRIAL_DONE_DELAY_MS = 600

function defaultHost() {
  try {
    return new URL(DEFAULT_BASE_URL).hostname
  } catch {
    return DEFAULT_BASE_URL
  }
}

function ActionButton({ busy, disabled, onClick, children }) {
  return (
    <button type="button" className="btn primary" disabled={busy || disabled} onClick={onClick}>
      {busy ? <span className="spin" /> : children}
    </button>
  )
}

function MessageBox({ message: { t: kind, s: text } }) {
  return <div className={`alert ${kind}`}>{text}</div>
}

// A caption and the text input it names; `onChange` takes the new text. Further props go to the input.
function TextField({ label, style, className = 'input', onChange, ...input }) {
  const id = useId()
  return (
    <>
      <label className="lbl" htmlFor={id} style={style}>
        {label}
      </label>
      <input id={id} className={className} {...input} onChange={(e) => onChange(e.target.value)} />
    </>
  )
}

function KeyTab({ form, busy, me, onCheck }) {
  return (
    <>
      <TextField
        label="API-ключ (X-Api-Key)"
        type="password"
        placeholder="rv_…"
        spellCheck={false}
        value={form.key}
        onChange={form.setKey}
      />
      <div className="hint" style={{ marginTop: 8, marginBottom: 14 }}>
        {KEY_HINT}
      </div>
      <div className="row spread">
        <ActionButton busy={busy} disabled={!keyCheckAllowed(form.key)} onClick={onCheck}>
          Проверить и сохранить
        </ActionButton>
        {me && <span className="hint">{`Сейчас: ${textOf(me.partner)} · ${textOf(me.tier_title)}`}</span>}
      </div>
    </>
  )
}

function TrialTab({ form, busy, step, setStep, onRequest, onVerify }) {
  return (
    <>
      <TextField
        label="Рабочая почта"
        placeholder={EMAIL_PLACEHOLDER}
        disabled={step === 'code'}
        value={form.email}
        onChange={form.setEmail}
      />
      {step === 'code' && (
        <TextField
          label="Код из письма"
          style={{ marginTop: 12 }}
          className="input cad"
          placeholder="000000"
          value={form.code}
          onChange={form.setCode}
        />
      )}
      <div className="row" style={{ marginTop: 14 }}>
        {step === 'email' ? (
          <ActionButton busy={busy} disabled={!emailLooksValid(form.email)} onClick={onRequest}>
            Получить код
          </ActionButton>
        ) : (
          <>
            <ActionButton busy={busy} disabled={!codeAllowed(form.code)} onClick={onVerify}>
              Активировать
            </ActionButton>
            <button type="button" className="btn" disabled={busy} onClick={() => setStep('email')}>
              Другая почта
            </button>
          </>
        )}
      </div>
      <div className="hint" style={{ marginTop: 10 }}>
        Повторная проверка того же участка квоту не тратит.
      </div>
    </>
  )
}

function RegTab({ form, busy, onSubmit }) {
  const gap = { marginTop: 12 }
  return (
    <>
      <TextField label="Организация или ИП" placeholder={ORG_PLACEHOLDER} value={form.org} onChange={form.setOrg} />
      <TextField
        label="ИНН"
        style={gap}
        placeholder="10 или 12 цифр"
        inputMode="numeric"
        value={form.inn}
        onChange={(text) => form.setInn(digitsOnly(text))}
      />
      <TextField label="Рабочая почта" style={gap} placeholder={EMAIL_PLACEHOLDER} value={form.email} onChange={form.setEmail} />
      <TextField label="Телефон" style={gap} placeholder="+7…" inputMode="tel" value={form.phone} onChange={form.setPhone} />
      <div className="row" style={{ marginTop: 14 }}>
        <ActionButton busy={busy} disabled={!canRegister(form)} onClick={onSubmit}>
          Зарегистрироваться
        </ActionButton>
      </div>
      <div className="hint" style={{ marginTop: 10 }}>
        {REG_HINT}
      </div>
    </>
  )
}

function ServerBox({ base, setBase }) {
  return (
    <details className="card">
      <summary style={{ fontWeight: 700, cursor: 'pointer' }}>Адрес сервера</summary>
      <TextField label="Base URL" style={{ marginTop: 10 }} spellCheck={false} value={base} onChange={setBase} />
      <div className="hint" style={{ marginTop: 6 }}>
        {`По умолчанию — ${defaultHost()}. Менять нужно только для тестового стенда.`}
      </div>
    </details>
  )
}

function useForm(st) {
  const [key, setKey] = useState(st.key ?? '')
  const [base, setBase] = useState(st.base || DEFAULT_BASE_URL)
  const [email, setEmail] = useState(st.email ?? '')
  const [code, setCode] = useState('')
  const [org, setOrg] = useState('')
  const [inn, setInn] = useState('')
  const [phone, setPhone] = useState('')
  return { key, setKey, base, setBase, email, setEmail, code, setCode, org, setOrg, inn, setInn, phone, setPhone }
}

// An `AlertMessage`: its kind `t`, "ok" or "err" (also the second class of its box), and its text `s`.
function okMessage(text) {
  return { t: 'ok', s: text }
}

// A failed action's message: an API failure's text unchanged, any other failure as text after `prefix`.
function failureMessage(failure, prefix = '') {
  return { t: 'err', s: failure instanceof ApiError ? failure.message : prefix + errorText(failure) }
}

// `connect` stores an address and a key together and puts both into force at once.
export function ConnectionScreen({ st, update, connect, onDone, me }) {
  const form = useForm(st)
  const [tab, setTab] = useState(st.key ? 'key' : 'trial')
  const [step, setStep] = useState('email')
  const [message, setMessage] = useState(null)
  // One busy flag serves every action of the screen.
  const { busy, run } = useAction({
    begin: () => setMessage(null),
    fail: (failure) => setMessage(failureMessage(failure)),
  })
  // The switch after a success outlives the screen: it runs even when the user has left meanwhile.
  const later = useContext(LaterContext)

  const anonymous = () => ({ base: form.base, key: '' })

  const checkKey = () =>
    run(
      async () => {
        const key = form.key.trim()
        const info = await api.me({ base: form.base, key })
        await connect(form.base, key)
        setMessage(okMessage(`Ключ принят: ${textOf(info?.partner)}, тариф «${tierName(info)}»`))
        later(onDone, KEY_DONE_DELAY_MS)
      },
      { onFailure: (failure) => setMessage(failureMessage(failure, 'Нет связи с сервером: ')) },
    )

  const requestTrialCode = () =>
    run(async () => {
      const email = form.email.trim()
      await api.trialRegister(anonymous(), email, st.fingerprint)
      await update('email', email)
      setStep('code')
      setMessage(okMessage('Код отправлен на почту — введите его ниже'))
    })

  const verifyTrialCode = () =>
    run(async () => {
      const answer = await api.trialVerify(anonymous(), form.email.trim(), form.code.trim())
      const key = trialKeyOf(answer)
      if (!key) throw new Error(`Сервер не вернул ключ: ${String(JSON.stringify(answer)).slice(0, 200)}`)
      await connect(form.base, key)
      form.setKey(key)
      setMessage(okMessage('Пробный доступ активирован'))
      later(onDone, TRIAL_DONE_DELAY_MS)
    })

  const submitRegistration = () =>
    run(async () => {
      const email = form.email.trim()
      const answer = await api.register(anonymous(), {
        partner: form.org.trim(),
        email,
        inn: form.inn.trim(),
        phone: form.phone.trim(),
      })
      await update('email', email)
      setMessage(okMessage(textOf(answer?.message) || REG_DONE))
    })

  function pickTab(id) {
    setTab(id)
    setMessage(null)
  }

  return (
    <div className="login">
      <img className="login-logo" src="/rv-logo.png" alt="Rovalis" />
      <h1>Подключение к API</h1>
      <p className="lead">{LEAD}</p>
      <div className="card">
        <div className="tabs">
          {TABS.map(([id, label]) => (
            <button key={id} type="button" className={tab === id ? 'active' : undefined} onClick={() => pickTab(id)}>
              {label}
            </button>
          ))}
        </div>
        {message && <MessageBox message={message} />}
        {tab === 'key' && <KeyTab form={form} busy={busy} me={me} onCheck={checkKey} />}
        {tab === 'trial' && (
          <TrialTab
            form={form}
            busy={busy}
            step={step}
            setStep={setStep}
            onRequest={requestTrialCode}
            onVerify={verifyTrialCode}
          />
        )}
        {tab === 'reg' && <RegTab form={form} busy={busy} onSubmit={submitRegistration} />}
      </div>
      <ServerBox base={form.base} setBase={form.setBase} />
    </div>
  )
}

export default ConnectionScreen
