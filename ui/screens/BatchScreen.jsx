import { useState } from 'react'
import { api, asNumber, formatNumberRu, scoreFigure, textOf } from '../api/index.js'
import { saveDialog, writeTextFile } from '../host/index.js'
import { errorText } from './errorText.js'
import { batchCsvText, parseBatchInput, riskTitles } from './batch.js'

const LEAD = 'До 50 участков за раз: вставьте номера списком — через пробел, запятую или с новой строки.'
const PLACEHOLDER = '50:04:0080501:6165\n50:28:0010506:12\n77:01:0001008:1013'
const NOTHING_FOUND = 'Не нашёл ни одного кадастрового номера'
const CSV_NAME = 'Пакетная проверка.csv'
const CSV_FILTER = { name: 'CSV', extensions: ['csv'] }

function present(value) {
  return value !== undefined && value !== null
}

function AddressCell({ row }) {
  if (present(row.err)) return <span className="badge fail">{row.err}</span>
  if (row.ex) return textOf(row.ex.address)
  return <span className="spin" />
}

function StatusCell({ ex }) {
  if (!ex) return null
  return (
    <span className={`badge ${textOf(ex.status) || textOf(ex.score?.level)}`}>
      <span className="dot" />
      {textOf(ex.status_label)}
    </span>
  )
}

function BatchRowLine({ row, openCad }) {
  const ex = row.ex
  const area = asNumber(ex?.area)
  const score = scoreFigure(ex?.score?.value)
  return (
    <tr>
      <td className="cad" onClick={() => openCad(row.cad)}>
        {row.cad}
      </td>
      <td className="sel">
        <AddressCell row={row} />
      </td>
      <td className="num">{area === null ? '' : formatNumberRu(area)}</td>
      <td className="num">{score !== null && <b>{score}</b>}</td>
      <td>
        <StatusCell ex={ex} />
      </td>
      <td className="sel" style={{ maxWidth: 360 }}>
        {riskTitles(ex).slice(0, 3).join(' · ')}
      </td>
    </tr>
  )
}

function BatchTable({ rows, openCad }) {
  return (
    <div className="card tbl-wrap" style={{ padding: 0 }}>
      <table className="tbl">
        <thead>
          <tr>
            <th>Кадастровый №</th>
            <th>Адрес</th>
            <th className="num">Площадь</th>
            <th className="num">Балл</th>
            <th>Статус</th>
            <th>Риски</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => (
            <BatchRowLine key={row.cad} row={row} openCad={openCad} />
          ))}
        </tbody>
      </table>
    </div>
  )
}

export function BatchScreen({ client, openCad }) {
  const [text, setText] = useState('')
  const [rows, setRows] = useState([])
  const [running, setRunning] = useState(false)
  const [progress, setProgress] = useState(0)
  const [message, setMessage] = useState('')

  const parsed = parseBatchInput(text)
  const answered = rows.filter((row) => row.ex).length

  // One request at a time, in the list's order; a failure goes into its row and the run goes on.
  async function runBatch() {
    const list = parseBatchInput(text)
    if (list.length === 0) {
      setMessage(NOTHING_FOUND)
      return
    }
    const config = client
    let current = list.map((cad) => ({ cad }))
    setRunning(true)
    setMessage('')
    setProgress(0)
    setRows(current)
    for (let i = 0; i < current.length; i++) {
      let done
      try {
        done = { cad: current[i].cad, ex: await api.express(config, current[i].cad) }
      } catch (failure) {
        done = { cad: current[i].cad, err: errorText(failure) }
      }
      current = current.map((row, j) => (j === i ? done : row))
      setRows(current)
      setProgress(i + 1)
    }
    setRunning(false)
  }

  async function exportBatchCsv() {
    const csv = batchCsvText(rows)
    const path = await saveDialog({ defaultPath: CSV_NAME, filters: [CSV_FILTER] })
    if (!path) return
    await writeTextFile(path, csv)
    setMessage(`Сохранено: ${path}`)
  }

  return (
    <>
      <h1>Пакетная проверка</h1>
      <p className="lead">{LEAD}</p>
      <div className="card">
        <textarea
          className="input"
          spellCheck={false}
          placeholder={PLACEHOLDER}
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <div className="row spread" style={{ marginTop: 12 }}>
          <div className="row">
            <button type="button" className="btn primary" disabled={running} onClick={runBatch}>
              {running ? (
                <>
                  <span className="spin" /> {progress}/{rows.length}
                </>
              ) : (
                `Проверить ${parsed.length || ''}`
              )}
            </button>
            <button type="button" className="btn" disabled={answered === 0} onClick={exportBatchCsv}>
              ⬇ CSV для Excel
            </button>
          </div>
          {rows.length > 0 && <span className="hint">{`готово ${answered} из ${rows.length}`}</span>}
        </div>
        {message && (
          <div className="alert ok sel" style={{ marginTop: 12 }}>
            {message}
          </div>
        )}
      </div>
      {rows.length > 0 && <BatchTable rows={rows} openCad={openCad} />}
    </>
  )
}

export default BatchScreen
