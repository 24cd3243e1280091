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
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Unlock</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot be locked: there is no such folder or file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is locked already.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Lock</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Some items stayed in place: the archive does not hold them (unreadable, special, or changed while the lock ran).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Locked folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Locked file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Selvane Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notice</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Selvane</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot be locked.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QPushButton</name>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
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
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Linux</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>GNU General Public License, version 3 or later</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Licence:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>selvane::desktop::FolderBrowser</name>
    <message>
        <source>&amp;Open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Re&amp;name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Refresh</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>selvane::desktop::MainWindow</name>
    <message>
        <source>Selvane</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Commands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Lock</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LOCK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Unlock</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>UNLOCK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SETTINGS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PASSWORD</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QUIT</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Some items stayed in place: the archive does not hold them (unreadable, special, or changed while the lock ran).</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>selvane::desktop::PasswordDialog</name>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SET PASSWORD</source>
        <translation>Access Password</translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Confirm Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Con&amp;firm Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;New Password:</source>
        <translation type="unfinished"></translation>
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
</context>
<context>
    <name>selvane::desktop::RecoveryKeyDialog</name>
    <message>
        <source>Recovery key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This is your recovery key. It is the password of every strong archive: with it, 7-Zip, bsdtar or any ZIP tool that reads AES opens them, with or without this program.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write it down or keep it somewhere safe, away from this computer. It is shown only now; selvane --show-recovery-key prints it again after the access password. Anyone who has it can open your strong archives. If you lose both your access password and this key, the content of your strong archives is gone for good: nobody can open them.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>selvane::desktop::SettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Details</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Tiles</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;List</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Icons</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View Style</source>
        <translation type="unfinished"></translation>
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
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>500MB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1GB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Never</translation>
    </message>
    <message>
        <source>Lock Strength</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New &amp;locks are</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Strong</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Any copy of the program opens them: hides the content from a glance, protects it from nobody</source>
        <translation>Any copy of the program opens them: they hide the content from a glance but protect it from nobody</translation>
    </message>
    <message>
        <source>AES-256 under your own archive key: only your access password or your recovery key opens them</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
