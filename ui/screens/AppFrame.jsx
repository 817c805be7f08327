import { textOf, tierName } from '../api/index.js'
import { NAV_ITEMS } from './nav.js'

function NavButton({ item, active, disabled, onPick }) {
  return (
    <button
      type="button"
      className={active ? 'active' : undefined}
      disabled={disabled}
      onClick={() => onPick(item.id)}
    >
      <span className="ico">{item.ico}</span>
      {item.label}
    </button>
  )
}

function FootText({ me, locked }) {
  if (!me) return locked ? 'Введите API-ключ в настройках' : 'Ключ проверяется…'
  return (
    <>
      <b>{textOf(me.partner)}</b>
      <br />
      <span className="pill">{tierName(me)}</span>
      {typeof me.left_month === 'number' && (
        <>
          <br />
          осталось в месяце: <b>{me.left_month}</b>
        </>
      )}
    </>
  )
}

export function AppFrame({ tab, setTab, me, locked, children }) {
  return (
    <div className="app">
      <aside className="side">
        <div className="brand">
          <img className="brand-logo" src="/rv-logo.png" alt="Rovalis" />
          <div className="brand-sub">Meridot · десктоп</div>
        </div>
        <nav className="nav">
          {NAV_ITEMS.map((item) => (
            <NavButton
              key={item.id}
              item={item}
              active={item.id === tab}
              disabled={locked && item.id !== 'settings'}
              onPick={setTab}
            />
          ))}
        </nav>
        <div className="foot">
          <FootText me={me} locked={locked} />
        </div>
      </aside>
      <main className="main">{children}</main>
    </div>
  )
}

export default AppFrame
