<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Operations</name>
    <message>
        <source>Do not allow to lock the empty folder.</source>
        <translation>An empty folder cannot be locked.</translation>
    </message>
    <message>
        <source>The folder size is to big.</source>
        <translation>The item is too big to lock.</translation>
    </message>
    <message>
        <source>Because the folder is with too big size, the encrypting process will be very slow, are you sure to encrypt your folder?</source>
        <translation>This folder is big, so locking it will take a long time. Lock it anyway?</translation>
    </message>
    <message>
        <source>Because the file is with too big size, the encrypting process will be very slow, are you sure to encrypt your file?</source>
        <translation>This file is big, so locking it will take a long time. Lock it anyway?</translation>
    </message>
    <message>
        <source>LOCKING...</source>
        <translation>Locking...</translation>
    </message>
    <message>
        <source>This folder can not be locked !</source>
        <translation>This folder cannot be locked: the system needs it.</translation>
    </message>
    <message>
        <source>Successfully locked!</source>
        <translation>The item is locked.</translation>
    </message>
    <message>
        <source>Fail to lock!</source>
        <translation>The item could not be locked.</translation>
    </message>
    <message>
        <source>UNLOCKING...</source>
        <translation>Unlocking...</translation>
    </message>
    <message>
        <source>Successfully unlocked.</source>
        <translation>The item is unlocked.</translation>
    </message>
    <message>
        <source>Files has being successfully unlocked .</source>
        <translation>The item is unlocked.</translation>
    </message>
    <message>
        <source>Fail to unlock!</source>
        <translation>The item could not be unlocked.</translation>
    </message>
    <message>
        <source>Fail to unlock files!</source>
        <translation>The item could not be unlocked.</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>%1 is not a locked item.</source>
        <translation>%1 is not a locked item.</translation>
    </message>
    <message>
        <source>&amp;Unlock</source>
        <translation>&amp;Unlock</translation>
    </message>
    <message>
        <source>%1 cannot be locked: there is no such folder or file.</source>
        <translation>%1 cannot be locked: there is no such folder or file.</translation>
    </message>
    <message>
        <source>%1 is locked already.</source>
        <translation>%1 is locked already.</translation>
    </message>
    <message>
        <source>&amp;Lock</source>
        <translation>&amp;Lock</translation>
    </message>
    <message>
        <source>Some items stayed in place: the archive does not hold them (unreadable, special, or changed while the lock ran).</source>
        <translation>Some items stayed in place: the archive does not hold them (unreadable, special, or changed while the lock ran).</translation>
    </message>
    <message>
        <source>Locked folder</source>
        <translation>Locked folder</translation>
    </message>
    <message>
        <source>Locked file</source>
        <translation>Locked file</translation>
    </message>
    <message>
        <source>Selvane Help</source>
        <translation>Selvane Help</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>Selvane</source>
        <translation>Selvane</translation>
    </message>
    <message>
        <source>%1 cannot be locked.</source>
        <translation>%1 cannot be locked.</translation>
    </message>
</context>
<context>
    <name>QPushButton</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>selvane::desktop::AboutDialog</name>
    <message>
        <source>About</source>
        <translation>About Selvane</translation>
    </message>
    <message>
        <source>Locks folders and files into encrypted archives.</source>
        <translation>Locks folders and files into encrypted archives.</translation>
    </message>
    <message>
        <source>Linux</source>
        <translation>Linux</translation>
    </message>
    <message>
        <source>GNU General Public License, version 3 or later</source>
        <translation>GNU General Public License, version 3 or later</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>System:</source>
        <translation>System:</translation>
    </message>
    <message>
        <source>Licence:</source>
        <translation>Licence:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>selvane::desktop::FolderBrowser</name>
    <message>
        <source>&amp;Open</source>
        <translation>&amp;Open</translation>
    </message>
    <message>
        <source>Re&amp;name</source>
        <translation>Re&amp;name</translation>
    </message>
    <message>
        <source>&amp;Refresh</source>
        <translation>&amp;Refresh</translation>
    </message>
</context>
<context>
    <name>selvane::desktop::LockStrengthDialog</name>
    <message>
        <source>Lock Strength</source>
        <translation>Lock Strength</translation>
    </message>
    <message>
        <source>How should new locks protect your files?</source>
        <translation>How should new locks protect your files?</translation>
    </message>
    <message>
        <source>&amp;Standard</source>
        <translation>&amp;Standard</translation>
    </message>
    <message>
        <source>S&amp;trong</source>
        <translation>S&amp;trong</translation>
    </message>
    <message>
        <source>Only hides the files: every copy of the program knows the archive password, so anyone who has the program can open the archive.</source>
        <translation>Only hides the files: every copy of the program knows the archive password, so anyone who has the program can open the archive.</translation>
    </message>
    <message>
        <source>Encrypts the files with AES-256 under a key of your own, wrapped by your access password: only your access password, or the recovery key shown next, opens the archive.</source>
        <translation>Encrypts the files with AES-256 under a key of your own, wrapped by your access password: only your access password, or the recovery key shown next, opens the archive.</translation>
    </message>
    <message>
        <source>You can change this at any time in Settings.</source>
        <translation>You can change this at any time in Settings.</translation>
    </message>
</context>
<context>
    <name>selvane::desktop::MainWindow</name>
    <message>
        <source>Selvane</source>
        <translation>Selvane</translation>
    </message>
    <message>
        <source>Commands</source>
        <translation>Commands</translation>
    </message>
    <message>
        <source>&amp;Lock</source>
        <translation>&amp;Lock</translation>
    </message>
    <message>
        <source>LOCK</source>
        <translation>LOCK</translation>
    </message>
    <message>
        <source>&amp;Unlock</source>
        <translation>&amp;Unlock</translation>
    </message>
    <message>
        <source>UNLOCK</source>
        <translation>UNLOCK</translation>
    </message>
    <message>
        <source>&amp;Settings</source>
        <translation>&amp;Settings</translation>
    </message>
    <message>
        <source>SETTINGS</source>
        <translation>SETTINGS</translation>
    </message>
    <message>
        <source>&amp;Password</source>
        <translation>&amp;Password</translation>
    </message>
    <message>
        <source>PASSWORD</source>
        <translation>PASSWORD</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <source>QUIT</source>
        <translation>QUIT</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Lock: Strong</source>
        <translation>Lock: Strong</translation>
    </message>
    <message>
        <source>New locks encrypt with AES-256 under your own archive key</source>
        <translation>New locks encrypt with AES-256 under your own archive key</translation>
    </message>
    <message>
        <source>Lock: Standard</source>
        <translation>Lock: Standard</translation>
    </message>
    <message>
        <source>New locks only hide the files: every copy of the program can open them</source>
        <translation>New locks only hide the files: every copy of the program can open them</translation>
    </message>
    <message>
        <source>The archive&apos;s name would be %1 bytes long, and the file system allows %2. Give &quot;%3&quot; a shorter name and lock it again.</source>
        <translation>The archive&apos;s name would be %1 bytes long, and the file system allows %2. Give &quot;%3&quot; a shorter name and lock it again.</translation>
    </message>
    <message>
        <source>The folder &quot;%1&quot; does not let you add files, so the archive cannot be made there.</source>
        <translation>The folder &quot;%1&quot; does not let you add files, so the archive cannot be made there.</translation>
    </message>
    <message>
        <source>Something named &quot;%1&quot; that is not an archive is already in &quot;%2&quot;.</source>
        <translation>Something named &quot;%1&quot; that is not an archive is already in &quot;%2&quot;.</translation>
    </message>
</context>
<context>
    <name>selvane::desktop::PasswordDialog</name>
    <message>
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>SET PASSWORD</source>
        <translation>Access Password</translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation>&amp;Password:</translation>
    </message>
    <message>
        <source>&amp;Confirm Password:</source>
        <translation>&amp;Confirm Password:</translation>
    </message>
    <message>
        <source>Con&amp;firm Password:</source>
        <translation>Con&amp;firm Password:</translation>
    </message>
    <message>
        <source>&amp;New Password:</source>
        <translation>&amp;New Password:</translation>
    </message>
    <message>
        <source>The password line can not be blank.</source>
        <translation>The password cannot be empty.</translation>
    </message>
    <message>
        <source>Your password and the confirm password do not coincide!</source>
        <translation>The two passwords do not match.</translation>
    </message>
    <message>
        <source>The password has been successfully set!</source>
        <translation>The password is set.</translation>
    </message>
    <message>
        <source>The Password is wrong,please input it again.</source>
        <translation>The password is wrong. Please enter it again.</translation>
    </message>
</context>
<context>
    <name>selvane::desktop::PasswordEntryDialog</name>
    <message>
        <source>Input box</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Please input the password</source>
        <translation>Enter the access password</translation>
    </message>
    <message>
        <source>The Password is wrong,please input it again.</source>
        <translation>The password is wrong. Please enter it again.</translation>
    </message>
    <message>
        <source>The password was wrong three times. Selvane closes.</source>
        <translation>The password was wrong three times. Selvane closes.</translation>
    </message>
    <message>
        <source>The password was wrong three times. The archive stays locked.</source>
        <translation>The password was wrong three times. The archive stays locked.</translation>
    </message>
</context>
<context>
    <name>selvane::desktop::ProgressWindow</name>
    <message>
        <source>About a second left</source>
        <translation>About a second left</translation>
    </message>
    <message>
        <source>About %1 seconds left</source>
        <translation>About %1 seconds left</translation>
    </message>
    <message>
        <source>About a minute left</source>
        <translation>About a minute left</translation>
    </message>
    <message>
        <source>About %1 minutes left</source>
        <translation>About %1 minutes left</translation>
    </message>
    <message>
        <source>About %1 h %2 min left</source>
        <translation>About %1 h %2 min left</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Writing</source>
        <translation>Writing</translation>
    </message>
    <message>
        <source>Checking</source>
        <translation>Checking</translation>
    </message>
    <message>
        <source>Removing the original</source>
        <translation>Removing the original</translation>
    </message>
    <message>
        <source>Extracting</source>
        <translation>Extracting</translation>
    </message>
    <message>
        <source>Putting in place</source>
        <translation>Putting in place</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1 of %2 files</source>
        <translation>%1 of %2 files</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 of %2</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>Stopping...</source>
        <translation>Stopping…</translation>
    </message>
</context>
<context>
    <name>selvane::desktop::RecoveryKeyDialog</name>
    <message>
        <source>Recovery key</source>
        <translation>Recovery key</translation>
    </message>
    <message>
        <source>This is your recovery key. It is the password of every strong archive: with it, 7-Zip, bsdtar or any ZIP tool that reads AES opens them, with or without this program.</source>
        <translation>This is your recovery key. It is the password of every strong archive: with it, 7-Zip, bsdtar or any ZIP tool that reads AES opens them, with or without this program.</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Copy</translation>
    </message>
    <message>
        <source>Write it down or keep it somewhere safe, away from this computer. It is shown only now; selvane --show-recovery-key prints it again after the access password. Anyone who has it can open your strong archives. If you lose both your access password and this key, the content of your strong archives is gone for good: nobody can open them.</source>
        <translation>Write it down or keep it somewhere safe, away from this computer. It is shown only now; selvane --show-recovery-key prints it again after the access password. Anyone who has it can open your strong archives. If you lose both your access password and this key, the content of your strong archives is gone for good: nobody can open them.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>selvane::desktop::RecoveryKeyPrompt</name>
    <message>
        <source>Recovery key</source>
        <translation>Recovery key</translation>
    </message>
    <message>
        <source>Type the recovery key of this strong archive: the key Selvane showed when strong lock was turned on. It opens the archive without the access password.</source>
        <translation>Type the recovery key of this strong archive: the key Selvane showed when strong lock was turned on. It opens the archive without the access password.</translation>
    </message>
    <message>
        <source>Use recovery key…</source>
        <translation>Use recovery key…</translation>
    </message>
</context>
<context>
    <name>selvane::desktop::SettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>&amp;Details</source>
        <translation>&amp;Details</translation>
    </message>
    <message>
        <source>&amp;Tiles</source>
        <translation>&amp;Tiles</translation>
    </message>
    <message>
        <source>&amp;List</source>
        <translation>&amp;List</translation>
    </message>
    <message>
        <source>&amp;Icons</source>
        <translation>&amp;Icons</translation>
    </message>
    <message>
        <source>View Style</source>
        <translation>View Style</translation>
    </message>
    <message>
        <source>Show Message</source>
        <translation>Size Warning</translation>
    </message>
    <message>
        <source>Show &amp;message when the size of the being locked folder is bigger than</source>
        <translation>Ask before locking an item &amp;bigger than</translation>
    </message>
    <message>
        <source>100MB</source>
        <translation>100MB</translation>
    </message>
    <message>
        <source>500MB</source>
        <translation>500MB</translation>
    </message>
    <message>
        <source>1GB</source>
        <translation>1GB</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Never</translation>
    </message>
    <message>
        <source>Lock Strength</source>
        <translation>Lock Strength</translation>
    </message>
    <message>
        <source>Standard</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Strong</source>
        <translation>Strong</translation>
    </message>
    <message>
        <source>Any copy of the program opens them: hides the content from a glance, protects it from nobody</source>
        <translation>Any copy of the program opens them: they hide the content from a glance but protect it from nobody</translation>
    </message>
    <message>
        <source>AES-256 under your own archive key: only your access password or your recovery key opens them</source>
        <translation>AES-256 under your own archive key: only your access password or your recovery key opens them</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>&amp;New locks are</source>
        <translation>&amp;New locks are</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a size. Type a size with its unit, such as 50MB or 1.5 GB, or choose one from the list.</source>
        <translation>&quot;%1&quot; is not a size. Type a size with its unit, such as 50MB or 1.5 GB, or choose one from the list.</translation>
    </message>
    <message>
        <source>Lock items up to</source>
        <translation>Lock items up to</translation>
    </message>
    <message>
        <source>300MB</source>
        <translation>300MB</translation>
    </message>
    <message>
        <source>No limit</source>
        <translation>No limit</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a size. Type a size with its unit, such as 300MB or 2 GB, or choose &quot;No limit&quot;.</source>
        <translation>&quot;%1&quot; is not a size. Type a size with its unit, such as 300MB or 2 GB, or choose &quot;No limit&quot;.</translation>
    </message>
</context>
</TS>
