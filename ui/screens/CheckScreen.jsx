import { useEffect, useEffectEvent, useRef, useState } from 'react'
import {
  CADASTRAL_NUMBER_PATTERN,
  addHistoryEntry,
  api,
  formatArea,
  formatRubles,
  isSet,
  jsonText,
  listOf,
  memberEntries,
  normalizeCadastralNumber,
  numberOf,
  scoreFigure,
  textOf,
  textOrDash,
} from '../api/index.js'
import { openPath, saveDialog, writeFile } from '../host/index.js'
import { errorText } from './errorText.js'
import { valueSummary } from './valueSummary.js'
import {
  CAD_EXAMPLE_MESSAGE,
  barWidth,
  folderOf,
  gaugePct,
  historyEntryOf,
  levelClass,
  reportDefaultPath,
  reportFileName,
  riskIcon,
} from './check.js'
import { useAction } from './useAction.js'

const LEAD = 'Экспресс-скрининг бесплатно по квоте, полный отчёт — PDF с электронной подписью.'
const MONITOR_DONE = 'Участок поставлен на мониторинг — изменения придут на почту'
const PDF_FILTER = { name: 'PDF', extensions: ['pdf'] }

// A score or sub-score figure with the decimal comma, or the dash without one.
function scoreText(value) {
  return scoreFigure(value) ?? '—'
}

function ScoreBlock({ ex }) {
  const level = levelClass(ex)
  const label = textOf(ex.status_label)
  return (
    <div className="score">
      <div className={`gauge ${level}`} style={{ '--g-pct': gaugePct(ex) }}>
        <b>{scoreText(ex.score?.value)}</b>
      </div>
      <div>
        <div className="v">{textOf(ex.score?.verdict) || label}</div>
        <div className="s">
          <span className={`badge ${textOf(ex.status) || level}`}>
            <span className="dot" />
            {label}
          </span>
        </div>
      </div>
    </div>
  )
}

function ResultCard({ ex, actions }) {
  const { savingReport, loadingData, hasFull, onReport, onFull, onMonitor } = actions
  return (
    <div className="card">
      <div className="row spread">
        <ScoreBlock ex={ex} />
        <div className="row">
          <button type="button" className="btn primary" disabled={savingReport} onClick={onReport}>
            {savingReport ? <span className="spin" /> : '⬇ Полный отчёт PDF'}
          </button>
          <button type="button" className="btn" disabled={loadingData || hasFull} onClick={onFull}>
            {loadingData ? <span className="spin" /> : hasFull ? 'Данные загружены' : 'Полные данные'}
          </button>
          <button type="button" className="btn" onClick={onMonitor}>
            🔔 В мониторинг
          </button>
        </div>
      </div>
    </div>
  )
}

function FactsCard({ ex, cad }) {
  const zouit = numberOf(ex.zouit_count)
  return (
    <div className="card">
      <h3>Участок</h3>
      <dl className="kv sel">
        <dt>Кадастровый №</dt>
        <dd>{cad}</dd>
        <dt>Адрес</dt>
        <dd>{textOrDash(ex.address)}</dd>
        <dt>Площадь</dt>
        <dd>{formatArea(ex.area)}</dd>
        <dt>Категория</dt>
        <dd>{textOrDash(ex.category)}</dd>
        <dt>Разрешённое использование</dt>
        <dd>{textOrDash(ex.permitted_use)}</dd>
        <dt>Кадастровая стоимость</dt>
        <dd>{formatRubles(ex.cadastral_value)}</dd>
        <dt>Границы</dt>
        <dd>{isSet(ex.has_boundaries) ? 'установлены' : <span className="badge warn">не установлены</span>}</dd>
        <dt>ЗОУИТ</dt>
        <dd>{zouit ? <span className="badge warn">{zouit}</span> : 'нет'}</dd>
        <dt>Паводок</dt>
        <dd>{isSet(ex.flood_risk) ? <span className="badge fail">риск</span> : 'нет данных о риске'}</dd>
      </dl>
    </div>
  )
}

function RisksCard({ risks }) {
  return (
    <div className="card">
      <h3>Ключевые риски</h3>
      {risks.length > 0 ? (
        <ul className="risks">
          {risks.map((risk, i) => (
            <li key={i} className={textOf(risk?.status) || undefined}>
              <span className="ic">{riskIcon(risk?.status)}</span>
              <div>
                <span className="t">{textOf(risk?.title)}</span>
                <br />
                <span className="d sel">{textOf(risk?.detail)}</span>
              </div>
            </li>
          ))}
        </ul>
      ) : (
        <div className="empty">Критичных рисков не найдено</div>
      )}
    </div>
  )
}

function SubScoresCard({ subscores }) {
  return (
    <div className="card" style={{ marginTop: 14 }}>
      <h3>Оценка по направлениям</h3>
      <div className="bars">
        {subscores.map((sub, i) => (
          <div key={textOf(sub?.key) || `#${i}`} className="bar">
            <span>{textOf(sub?.label)}</span>
            <div className="tr">
              <div className={`fl ${textOf(sub?.level)}`} style={{ width: `${barWidth(sub?.value)}%` }} />
            </div>
            <span className="n">{scoreText(sub?.value)}</span>
          </div>
        ))}
      </div>
    </div>
  )
}

function FullDataCard({ data }) {
  return (
    <div className="card" style={{ marginTop: 14 }}>
      <h3>Полные данные по модулям тарифа</h3>
      {memberEntries(data).map(([name, value]) => (
        <details key={name} className="tree">
          <summary>
            {name}
            <span className="cnt">{valueSummary(value)}</span>
          </summary>
          <pre>{jsonText(value, 2)}</pre>
        </details>
      ))}
    </div>
  )
}

export function CheckScreen({ client, st, update, initialCad, onConsumed, setSt }) {
  const [cadText, setCadText] = useState(initialCad || '')
  const [error, setError] = useState('')
  const [notice, setNotice] = useState('')
  // The last successful answer and the number that stands for the plot.
  const [result, setResult] = useState(null)
  const [full, setFull] = useState(null)
  // The box shows each click at once; the stored setting follows, one write after another.
  const [withEgrn, setWithEgrn] = useState(Boolean(st.withEgrn))
  const egrnWrites = useRef(Promise.resolve())
  const shownResult = useRef(null)

  const clearMessages = () => {
    setError('')
    setNotice('')
  }
  const showFailure = (failure) => setError(errorText(failure))
  const check = useAction({ begin: clearMessages, fail: showFailure })
  const report = useAction({ begin: clearMessages, fail: showFailure })
  const monitoring = useAction({ begin: clearMessages, fail: showFailure })
  // Busy with the result whose full data is being loaded; a load for an earlier result holds no button.
  const fullData = useAction({ begin: () => setError(''), fail: showFailure })

  function showResult(next) {
    shownResult.current = next
    setResult(next)
  }

  function runCheck(given) {
    // A further Enter while a check runs is ignored, like the disabled button.
    if (check.running()) return
    const cad = normalizeCadastralNumber(given ?? cadText)
    if (!CADASTRAL_NUMBER_PATTERN.test(cad)) {
      setError(CAD_EXAMPLE_MESSAGE)
      return
    }
    check.run(async () => {
      showResult(null)
      setFull(null)
      const ex = await api.express(client, cad)
      showResult({ ex, cad: textOf(ex.cadastral_number) || cad })
      const history = await addHistoryEntry(historyEntryOf(ex, cad, Date.now()))
      setSt((current) => ({ ...current, history }))
    })
  }

  // A number handed over by the root is checked when the screen mounts with it. Strict mode's second
  // run of this effect finds that check running and is ignored, like a second Enter.
  const takeHandOver = useEffectEvent(() => {
    if (!initialCad) return
    runCheck(initialCad)
    onConsumed()
  })
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the handed-over check starts on mount, as a click would
    takeHandOver()
  }, [])

  function loadFullData() {
    if (!result) return
    const askedFor = result
    fullData.run(
      async () => {
        const data = await api.parcel(client, askedFor.cad)
        if (shownResult.current === askedFor) setFull(data ?? null)
      },
      {
        label: askedFor,
        onFailure: (failure) => {
          if (shownResult.current === askedFor) showFailure(failure)
        },
      },
    )
  }

  function saveReportPdf() {
    if (!result) return
    const { cad } = result
    report.run(async () => {
      const bytes = await api.reportPdf(client, cad, withEgrn)
      const defaultPath = reportDefaultPath(st.saveDir, reportFileName(cad))
      const path = await saveDialog({ defaultPath, filters: [PDF_FILTER] })
      if (!path) return
      await writeFile(path, bytes)
      const folder = folderOf(path)
      if (folder && folder !== st.saveDir) await update('saveDir', folder)
      setNotice(`Сохранено: ${path}`)
      await openPath(path).catch(() => {})
    })
  }

  // The monitoring button has no busy state: each press sends one request.
  function addToMonitoring() {
    if (!result) return
    monitoring.run(async () => {
      await api.monitorAdd(client, result.cad, st.email || undefined)
      setNotice(MONITOR_DONE)
    })
  }

  const ex = result?.ex
  const subscores = listOf(ex?.subscores)
  function pickEgrn(checked) {
    setWithEgrn(checked)
    egrnWrites.current = egrnWrites.current.then(() => update('withEgrn', checked))
  }

  const actions = {
    savingReport: report.busy,
    loadingData: fullData.busy === result,
    hasFull: full !== null,
    onReport: saveReportPdf,
    onFull: loadFullData,
    onMonitor: addToMonitoring,
  }

  return (
    <>
      <h1>Проверка участка</h1>
      <p className="lead">{LEAD}</p>
      <div className="card">
        <div className="row">
          <input
            className="input cad"
            style={{ flex: 1, minWidth: 260 }}
            placeholder="50:04:0080501:6165"
            spellCheck={false}
            autoFocus
            value={cadText}
            onChange={(e) => setCadText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') runCheck()
            }}
          />
          <button type="button" className="btn primary" disabled={check.busy} onClick={() => runCheck()}>
            {check.busy ? <span className="spin" /> : 'Проверить'}
          </button>
          <label className="chk">
            <input
              type="checkbox"
              checked={withEgrn}
              onChange={(e) => pickEgrn(e.target.checked)}
            />
            с выпиской ЕГРН в PDF
          </label>
        </div>
        {error && (
          <div className="alert err" style={{ marginTop: 12 }}>
            {error}
          </div>
        )}
        {notice && (
          <div className="alert ok sel" style={{ marginTop: 12 }}>
            {notice}
          </div>
        )}
      </div>
      {result && (
        <>
          <ResultCard ex={ex} actions={actions} />
          <div className="grid2" style={{ marginTop: 14 }}>
            <FactsCard ex={ex} cad={result.cad} />
            <RisksCard risks={listOf(ex.top_risks)} />
          </div>
          {subscores.length > 0 && <SubScoresCard subscores={subscores} />}
          {full !== null && <FullDataCard data={full} />}
        </>
      )}
    </>
  )
}

export default CheckScreen
