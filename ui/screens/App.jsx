export default function App() {
  return <div className="empty">Загрузка…</div>
}
