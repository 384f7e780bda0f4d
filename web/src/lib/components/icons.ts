// The icon set of the pages, by the names the pages use.
import Settings from '@lucide/svelte/icons/settings';
import Timer from '@lucide/svelte/icons/timer';
import User from '@lucide/svelte/icons/user';
import Bell from '@lucide/svelte/icons/bell';
import Volume2 from '@lucide/svelte/icons/volume-2';
import Keyboard from '@lucide/svelte/icons/keyboard';
import Video from '@lucide/svelte/icons/video';
import Palette from '@lucide/svelte/icons/palette';
import ChartColumn from '@lucide/svelte/icons/chart-column';
import Key from '@lucide/svelte/icons/key';
import Bug from '@lucide/svelte/icons/bug';
import RefreshCw from '@lucide/svelte/icons/refresh-cw';
import Mic from '@lucide/svelte/icons/mic';
import Camera from '@lucide/svelte/icons/camera';
import Lightbulb from '@lucide/svelte/icons/lightbulb';
import Play from '@lucide/svelte/icons/play';
import Pause from '@lucide/svelte/icons/pause';
import Coffee from '@lucide/svelte/icons/coffee';
import Flame from '@lucide/svelte/icons/flame';
import Check from '@lucide/svelte/icons/check';
import Clock from '@lucide/svelte/icons/clock';
import TrendingUp from '@lucide/svelte/icons/trending-up';
import Zap from '@lucide/svelte/icons/zap';
import Swords from '@lucide/svelte/icons/swords';
import PersonStanding from '@lucide/svelte/icons/person-standing';
import Star from '@lucide/svelte/icons/star';
import Sprout from '@lucide/svelte/icons/sprout';
import TriangleAlert from '@lucide/svelte/icons/triangle-alert';
import Info from '@lucide/svelte/icons/info';
import Globe from '@lucide/svelte/icons/globe';
import Shield from '@lucide/svelte/icons/shield';
import FileText from '@lucide/svelte/icons/file-text';
import Mail from '@lucide/svelte/icons/mail';
import ExternalLink from '@lucide/svelte/icons/external-link';
import Feather from '@lucide/svelte/icons/feather';
import WifiOff from '@lucide/svelte/icons/wifi-off';
import Scale from '@lucide/svelte/icons/scale';
import Dice5 from '@lucide/svelte/icons/dice-5';
import Droplets from '@lucide/svelte/icons/droplets';
import Download from '@lucide/svelte/icons/download';

export const ICONS = {
  settings: Settings,
  timer: Timer,
  user: User,
  bell: Bell,
  volume: Volume2,
  keyboard: Keyboard,
  video: Video,
  palette: Palette,
  chart: ChartColumn,
  key: Key,
  bug: Bug,
  refresh: RefreshCw,
  mic: Mic,
  camera: Camera,
  lightbulb: Lightbulb,
  play: Play,
  pause: Pause,
  coffee: Coffee,
  flame: Flame,
  check: Check,
  clock: Clock,
  trending: TrendingUp,
  zap: Zap,
  swords: Swords,
  posture: PersonStanding,
  star: Star,
  sprout: Sprout,
  warning: TriangleAlert,
  info: Info,
  globe: Globe,
  shield: Shield,
  'file-text': FileText,
  mail: Mail,
  'external-link': ExternalLink,
  feather: Feather,
  'wifi-off': WifiOff,
  scale: Scale,
  'dice-5': Dice5,
  water: Droplets,
  download: Download
} as const;

export type IconName = keyof typeof ICONS;
