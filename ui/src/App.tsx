export default function App() {
  return <div className="p-2 text-sm">vantor</div>;
}
