import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { api, loadSettings, saveConnection, saveSetting } from '../api/index.js'
import { AppFrame } from './AppFrame.jsx'
import { ConnectionScreen } from './ConnectionScreen.jsx'
import { CheckScreen } from './CheckScreen.jsx'
import { BatchScreen } from './BatchScreen.jsx'
import { HistoryScreen } from './HistoryScreen.jsx'
import { AccountScreen } from './AccountScreen.jsx'
import { ScreenBoundary } from './ScreenBoundary.jsx'
import { LaterContext, useRootLater } from './later.js'

function sameClient(a, b) {
  return Boolean(a && b) && a.key === b.key && a.base === b.base
}

// One settings load at a time: loading may write (a new installation identifier, a key moved to
// protected storage), so strict mode's second mount joins the load that its first mount started.
let pendingLoad = null

function loadSettingsOnce() {
  if (!pendingLoad) {
    pendingLoad = loadSettings().finally(() => {
      pendingLoad = null
    })
  }
  return pendingLoad
}

function useSettings() {
  const [settings, setSettings] = useState(null)
  useEffect(() => {
    let live = true
    loadSettingsOnce().then((loaded) => {
      if (live) setSettings(loaded)
    })
    return () => {
      live = false
    }
  }, [])
  return [settings, setSettings]
}

// The account of the stored key, asked for whenever the key or base changes. The root mounts before
// the settings are loaded, so strict mode's repeated first run asks for nothing. An answer is taken
// only while its key and base are still in force.
export function useKeyInfo(client) {
  const [me, setMe] = useState(null)
  const inForce = useRef(client)
  // Without a key there is no account. Cleared during the render, not in the effect: the account of a
  // key that was taken away shows neither then nor while a key stored later is being checked.
  if (!client && me !== null) setMe(null)

  useEffect(() => {
    inForce.current = client
    if (!client) return
    let live = true
    api.me(client).then(
      (answer) => {
        if (live) setMe(answer)
      },
      () => {
        if (live) setMe(null)
      },
    )
    return () => {
      live = false
    }
  }, [client])

  // A failed refresh leaves the account as it was.
  const refresh = useCallback(async () => {
    if (!client) return
    try {
      const answer = await api.me(client)
      if (sameClient(inForce.current, client)) setMe(answer)
    } catch {
      // nothing is shown
    }
  }, [client])

  return [me, refresh]
}

export function App() {
  const [settings, setSettings] = useSettings()
  const [tab, setTab] = useState('check')
  // Counts navigation clicks, so that a click draws a failed screen afresh.
  const [picks, setPicks] = useState(0)
  const [pendingCad, setPendingCad] = useState('')

  const key = settings?.key ?? ''
  const base = settings?.base ?? ''
  const client = useMemo(() => (key ? { base, key } : null), [base, key])
  const [me, refresh] = useKeyInfo(client)
  const later = useRootLater()

  const updateSetting = useCallback(async (name, value) => {
    await saveSetting(name, value)
    setSettings((current) => ({ ...current, [name]: value }))
  }, [setSettings])

  // The address and its key are stored as a pair and come into force together, so no request pairs
  // the new address with the old key.
  const connect = useCallback(async (newBase, newKey) => {
    await saveConnection(newBase, newKey)
    setSettings((current) => ({ ...current, base: newBase, key: newKey }))
  }, [setSettings])

  const openCad = useCallback((cad) => {
    setPendingCad(cad)
    setTab('check')
  }, [])
  const showCheck = useCallback(() => setTab('check'), [])
  const consumePending = useCallback(() => setPendingCad(''), [])
  const pickTab = useCallback((id) => {
    setTab(id)
    setPicks((n) => n + 1)
  }, [])

  if (!settings) return <div className="empty">Загрузка…</div>

  const locked = !client
  const shown = locked || tab === 'settings' ? 'settings' : tab
  let screen
  switch (shown) {
    case 'settings':
      screen = (
        <ConnectionScreen st={settings} update={updateSetting} connect={connect} onDone={showCheck} me={me} />
      )
      break
    case 'batch':
      screen = <BatchScreen client={client} openCad={openCad} />
      break
    case 'history':
      screen = <HistoryScreen st={settings} setSt={setSettings} openCad={openCad} />
      break
    case 'account':
      screen = <AccountScreen client={client} me={me} refresh={refresh} />
      break
    default:
      screen = (
        <CheckScreen
          client={client}
          st={settings}
          update={updateSetting}
          initialCad={pendingCad}
          onConsumed={consumePending}
          setSt={setSettings}
        />
      )
  }

  return (
    <LaterContext.Provider value={later}>
      <AppFrame tab={shown} setTab={pickTab} me={me} locked={locked}>
        <ScreenBoundary resetKey={`${shown} ${picks}`}>{screen}</ScreenBoundary>
      </AppFrame>
    </LaterContext.Provider>
  )
}

export default App
