import { useEffect, useRef, useState } from 'react'
import { api, formatNumberRu, isSet, listOf, textOf, textOrDash, tierName } from '../api/index.js'
import { quotaCounters } from './quota.js'
import { priceOf, tierEntries, tierModuleNames } from './tariffs.js'

const LEAD = 'Тариф, подключённые модули и расход. Запрос квоту не тратит.'
const NO_ACCOUNT = 'Данные аккаунта недоступны — проверьте ключ в настройках'
const TARIFF_HINT = 'Смена тарифа и пополнение — в кабинете партнёра на сайте.'

function KeyCard({ me, refresh }) {
  const price = priceOf(me.price_year)
  return (
    <div className="card">
      <h3>Ключ</h3>
      <dl className="kv sel">
        <dt>Владелец</dt>
        <dd>{textOf(me.partner)}</dd>
        <dt>Ключ</dt>
        <dd>{textOf(me.prefix)}</dd>
        <dt>Тариф</dt>
        <dd>
          <span className="badge ok">{tierName(me)}</span>
        </dd>
        <dt>Цена в год</dt>
        <dd>{price === null ? 'бесплатно' : `${formatNumberRu(price)} ₽`}</dd>
        <dt>Активен</dt>
        <dd>{isSet(me.active) ? 'да' : <span className="badge fail">нет</span>}</dd>
        <dt>Выдан</dt>
        <dd>{textOf(me.created)}</dd>
        {quotaCounters(me).map((counter) => (
          <QuotaPair key={counter.key} counter={counter} />
        ))}
      </dl>
      <div className="row" style={{ marginTop: 12 }}>
        <button type="button" className="btn sm" onClick={() => refresh()}>
          Обновить
        </button>
      </div>
    </div>
  )
}

function QuotaPair({ counter }) {
  return (
    <>
      <dt>{counter.label}</dt>
      <dd>{counter.value}</dd>
    </>
  )
}

function ModulesCard({ modules }) {
  return (
    <div className="card">
      <h3>Модули</h3>
      <ul className="risks">
        {modules.map((module, i) => {
          const enabled = isSet(module?.enabled)
          return (
            <li key={textOf(module?.key) || `#${i}`} className={enabled ? 'ok' : 'info'}>
              <span className="ic">{enabled ? '✓' : '–'}</span>
              <span className="t" style={enabled ? undefined : { opacity: 0.55 }}>
                {textOf(module?.title)}
              </span>
            </li>
          )
        })}
      </ul>
    </div>
  )
}

function TariffRow({ tier, catalog, own }) {
  const limit = tier?.monthly_limit
  const price = priceOf(tier?.price_year)
  return (
    <tr style={own ? { fontWeight: 700 } : undefined}>
      <td>
        {textOf(tier?.title)}
        {own && (
          <>
            {' '}
            <span className="badge ok">ваш</span>
          </>
        )}
      </td>
      <td className="num">{price === null ? '—' : formatNumberRu(price)}</td>
      <td className="num">{textOrDash(limit)}</td>
      <td className="sel">{tierModuleNames(tier, catalog).join(' · ')}</td>
    </tr>
  )
}

function TariffsCard({ tiers, catalog, ownTier }) {
  return (
    <div className="card" style={{ marginTop: 14 }}>
      <h3>Тарифы API</h3>
      <div className="tbl-wrap">
        <table className="tbl">
          <thead>
            <tr>
              <th>Тариф</th>
              <th className="num">₽ / год</th>
              <th className="num">Запросов в месяц</th>
              <th>Модули</th>
            </tr>
          </thead>
          <tbody>
            {tiers.map(([id, tier]) => (
              <TariffRow key={id} tier={tier} catalog={catalog} own={id === ownTier} />
            ))}
          </tbody>
        </table>
      </div>
      <div className="hint" style={{ marginTop: 10 }}>
        {TARIFF_HINT}
      </div>
    </div>
  )
}

// Asks for the catalogue on mount and whenever the root replaces its account answer.
function useTariffs(me, client) {
  const [catalog, setCatalog] = useState(null)
  const askedFor = useRef({})
  useEffect(() => {
    if (askedFor.current === me) return
    askedFor.current = me
    api.tariffs(client).then(setCatalog, () => {})
  }, [me, client])
  return catalog
}

export function AccountScreen({ client, me, refresh }) {
  const catalog = useTariffs(me, client)
  const tiers = tierEntries(catalog)
  return (
    <>
      <h1>Аккаунт и квота</h1>
      <p className="lead">{LEAD}</p>
      {me ? (
        <>
          <div className="grid2">
            <KeyCard me={me} refresh={refresh} />
            <ModulesCard modules={listOf(me.modules)} />
          </div>
          {tiers && <TariffsCard tiers={tiers} catalog={catalog} ownTier={me.tier} />}
        </>
      ) : (
        <div className="card">
          <div className="empty">{NO_ACCOUNT}</div>
        </div>
      )}
    </>
  )
}

export default AccountScreen
