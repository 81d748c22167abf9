"use client";
import { Area, AreaChart, CartesianGrid, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { dateText, playsText } from "./analytics";

type Point = { date: string; plays: number };

function ChartTooltip({ active, payload }: { active?: boolean; payload?: { payload: Point }[] }) {
  const point = active ? payload?.[0]?.payload : undefined;
  if (!point) return null;
  return (
    <div className="rounded-lg border border-white/10 bg-neutral-900 px-3 py-2 text-xs text-white" data-testid="chart-tooltip">
      <p className="text-neutral-400">{dateText(point.date)}</p>
      <p>{playsText(point.plays)}</p>
    </div>
  );
}

// Plays per day over the period.
export function PlaysChart({ data }: { data: Point[] }) {
  return (
    <div style={{ width: "100%", height: 180 }} data-testid="plays-chart">
      <ResponsiveContainer width="100%" height={180}>
        <AreaChart data={data} margin={{ top: 8, right: 8, bottom: 0, left: -20 }}>
          <defs>
            <linearGradient id="plays-fill" x1="0" y1="0" x2="0" y2="1">
              <stop offset="0%" stopColor="#ffffff" stopOpacity={0.3} />
              <stop offset="100%" stopColor="#ffffff" stopOpacity={0} />
            </linearGradient>
          </defs>
          <CartesianGrid strokeDasharray="3 3" stroke="rgba(255,255,255,0.08)" vertical={false} />
          <XAxis dataKey="date" tickFormatter={(d: string) => dateText(d)} interval="preserveStartEnd" tick={{ fill: "#737373", fontSize: 11 }} axisLine={false} tickLine={false} />
          <YAxis allowDecimals={false} tick={{ fill: "#737373", fontSize: 11 }} axisLine={false} tickLine={false} />
          <Tooltip content={<ChartTooltip />} cursor={{ stroke: "rgba(255,255,255,0.2)" }} />
          <Area
            type="monotone"
            dataKey="plays"
            stroke="rgba(255,255,255,0.6)"
            strokeWidth={1.5}
            fill="url(#plays-fill)"
            dot={false}
            activeDot={{ r: 4, fill: "#ffffff", stroke: "none" }}
            isAnimationActive={false}
          />
        </AreaChart>
      </ResponsiveContainer>
    </div>
  );
}
