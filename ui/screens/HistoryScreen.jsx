import { clearHistory, isRecord, listOf, scoreFigure, textOf } from '../api/index.js'
import { formatHistoryDate } from './historyDate.js'

const LEAD = 'Хранится только на этом компьютере. Нажмите номер, чтобы открыть участок снова.'

// Entries that are not objects with a text number cannot be drawn or reopened, and are skipped.
function drawnEntries(history) {
  return listOf(history).filter((entry) => isRecord(entry) && typeof entry.cad === 'string')
}

function HistoryLine({ entry, openCad }) {
  const score = scoreFigure(entry.score)
  return (
    <tr>
      <td>{formatHistoryDate(entry.at)}</td>
      <td className="cad" onClick={() => openCad(entry.cad)}>
        {entry.cad}
      </td>
      <td className="sel">{textOf(entry.address)}</td>
      <td className="num">
        <b>{score ?? '—'}</b>
      </td>
      <td>
        <span className={`badge ${textOf(entry.level)}`}>
          <span className="dot" />
          {textOf(entry.status_label)}
        </span>
      </td>
    </tr>
  )
}

export function HistoryScreen({ st, setSt, openCad }) {
  const history = drawnEntries(st.history)
  // Clearing stays offered while anything is stored, even entries that cannot be drawn.
  const stored = listOf(st.history).length

  async function clear() {
    await clearHistory()
    setSt((current) => ({ ...current, history: [] }))
  }

  return (
    <>
      <h1>История проверок</h1>
      <p className="lead">{LEAD}</p>
      <div className="card tbl-wrap" style={{ padding: 0 }}>
        {history.length === 0 ? (
          <div className="empty">Пока пусто — проверьте первый участок</div>
        ) : (
          <table className="tbl">
            <thead>
              <tr>
                <th>Когда</th>
                <th>Кадастровый №</th>
                <th>Адрес</th>
                <th className="num">Балл</th>
                <th>Статус</th>
              </tr>
            </thead>
            <tbody>
              {history.map((entry) => (
                <HistoryLine key={entry.cad} entry={entry} openCad={openCad} />
              ))}
            </tbody>
          </table>
        )}
      </div>
      {stored > 0 && (
        <div className="row" style={{ marginTop: 12 }}>
          <button type="button" className="btn sm danger" onClick={clear}>
            Очистить историю
          </button>
        </div>
      )}
    </>
  )
}

export default HistoryScreen
